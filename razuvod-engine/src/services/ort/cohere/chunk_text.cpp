/*
 * Turns a long recording into text in overlapping chunks. The sample ranges are laid out first,
 * each chunk is then decoded at rising temperatures until a result is good enough, and the words
 * that the overlap repeats are cut before the rest is appended. The functions keep no state
 * between calls, so the running text has to be passed both to the stitching and to the appending,
 * in that order.
 */
#include "services/ort/cohere/chunk_text.hpp"

#include <algorithm>
#include <optional>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

constexpr float SILENCE_NO_SPEECH_PROB = 0.6f;
constexpr float MIN_AVG_LOGPROB = -1.2f;
constexpr std::size_t ACCEPTED_TOKENS = 8;
constexpr std::size_t ACCEPTED_TOKENS_AT_EOT = 4;
constexpr std::size_t MIN_OVERLAP = 8;
constexpr std::size_t MAX_OVERLAP = 96;

// The text without Unicode white space at either end.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded decoded = utf8::decode_at(text, pos, utf8::IllFormed::EachByte);
        if (!utf8::is_white_space(decoded.value)) {
            if (!seen) {
                begin = pos;
                seen = true;
            }
            // Moves past every character that is not white space, so inner spaces stay and only
            // the trailing run is left out.
            end = pos + decoded.length;
        }
        pos += decoded.length;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

// A high no-speech probability is not enough alone: 0.7 with ten tokens averaging -0.5 still
// counts as speech, while the same 0.7 with an average of -1.5 is silence.
bool is_silence(const CohereDecodeResult& r) {
    return r.no_speech_prob && *r.no_speech_prob >= SILENCE_NO_SPEECH_PROB &&
           (r.generated_tokens == 0 || r.avg_logprob < MIN_AVG_LOGPROB);
}

bool is_acceptable(const CohereDecodeResult& r) {
    return !trim(r.text).empty() && r.avg_logprob >= MIN_AVG_LOGPROB &&
           (r.generated_tokens >= ACCEPTED_TOKENS ||
            (r.reached_eot && r.generated_tokens >= ACCEPTED_TOKENS_AT_EOT));
}

bool is_ascii_punctuation(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> cohere_chunks(std::size_t sample_count) {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t start = 0; start < sample_count; start += COHERE_CHUNK_HOP) {
        const std::size_t end = std::min(sample_count, start + COHERE_CHUNK_SAMPLES);
        chunks.emplace_back(start, end);
        // Stops once a chunk reaches the end. With 450,000 samples the first chunk already covers
        // everything, yet the next start, 400,000, would still pass the loop test and add a range
        // that repeats its tail.
        if (end == sample_count) {
            break;
        }
    }
    return chunks;
}

Result<std::string> chunk_text_with_fallback(const DecodeAtTemperature& decode) {
    std::optional<CohereDecodeResult> fallback;
    for (const float temperature : COHERE_TEMPERATURES) {
        CohereDecodeResult r = RZ_TRY(decode(temperature));
        if (is_silence(r)) {
            return std::string();
        }
        if (is_acceptable(r)) {
            return std::move(r.text);
        }
        fallback = std::move(r);
    }
    // Always filled here, since the temperature list is not empty and each pass that does not
    // return stores its result.
    return std::move(fallback->text);
}

std::string stitch_piece(std::string_view running, std::string_view chunk_text) {
    const std::string_view chunk = trim(chunk_text);
    const std::string_view before = trim(running);
    if (chunk.empty() || before.empty()) {
        return std::string(chunk);
    }
    // Characters are compared one per ill-formed byte.
    const std::u32string r = utf8::decode(before, utf8::IllFormed::EachByte);
    const std::u32string c = utf8::decode(chunk, utf8::IllFormed::EachByte);
    // Tries the longest overlap first, so a shorter chance match cannot leave repeated words
    // behind. "we went to the market" followed by "to the market today" matches at 13 characters
    // and leaves "today". When either text has fewer than 8 characters the loop does not run and
    // the chunk is kept whole.
    for (std::size_t k = std::min({r.size(), c.size(), MAX_OVERLAP}); k >= MIN_OVERLAP; --k) {
        if (std::equal(r.end() - static_cast<std::ptrdiff_t>(k), r.end(), c.begin())) {
            const std::string rest = utf8::encode(std::u32string_view(c).substr(k));
            return std::string(trim(rest));
        }
    }
    return std::string(chunk);
}

void append_piece(std::string& running, std::string_view piece) {
    if (piece.empty()) {
        return;
    }
    // Looks at one byte only; the bytes of a non-ASCII character fall outside the tested ranges,
    // so such a piece gets a space before it.
    if (!running.empty() && !is_ascii_punctuation(piece.front())) {
        running.push_back(' ');
    }
    running.append(piece);
}

}  // namespace razuvod::engine
