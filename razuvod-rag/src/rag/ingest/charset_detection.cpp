#include "rag/ingest/charset_detection.hpp"

#include <unicode/ucsdet.h>

#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace razuvod::rag {
namespace {

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

struct Candidate {
    WhatwgEncoding encoding;
    int32_t confidence = 0;
};

bool is_japanese(const WhatwgEncoding& encoding) {
    return encoding.name == "Shift_JIS" || encoding.name == "EUC-JP" ||
           encoding.name == "ISO-2022-JP";
}

// The other East Asian multi-byte encodings: their recognisers score the same statistics as
// the Japanese ones, so a better score of theirs is real evidence against Japanese. A better
// score of UTF-16 is too: the Japanese decoders take its zero bytes for NULs.
bool is_other_east_asian(const WhatwgEncoding& encoding) {
    return encoding.name == "GBK" || encoding.name == "gb18030" || encoding.name == "Big5" ||
           encoding.name == "EUC-KR" || encoding.name == "UTF-16LE" || encoding.name == "UTF-16BE";
}

// Whether the Japanese candidate at `index` may pass the ones ranked above it: none of them is
// another East Asian encoding scored higher. Single-byte guesses and equal scores give way.
bool bias_lifts(const std::vector<Candidate>& candidates, std::size_t index) {
    for (std::size_t above = 0; above < index; ++above) {
        if (is_other_east_asian(candidates[above].encoding) &&
            candidates[above].confidence > candidates[index].confidence) {
            return false;
        }
    }
    return true;
}

// The detector's names that may become a guess, as encodings of the standard. UTF-8 is decided
// before detection, UTF-32 is no encoding of the standard, and neither are the EBCDIC forms;
// ISO-2022-CN and ISO-2022-KR are its "replacement" encoding, which decodes nothing. UTF-16
// without a byte-order mark stays a guess.
std::optional<WhatwgEncoding> candidate_encoding(std::string_view detector_name) {
    if (detector_name == "UTF-8" || detector_name.starts_with("UTF-32") ||
        detector_name.starts_with("IBM42")) {
        return std::nullopt;
    }
    std::optional<WhatwgEncoding> encoding = encoding_for_label(detector_name);
    if (!encoding.has_value() || encoding->icu_converter.empty()) {
        return std::nullopt;
    }
    return encoding;
}

// The detector's candidates, best first.
std::vector<Candidate> ranked_candidates(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status) || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return {};
    }
    ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status) || matches == nullptr) {
        return {};
    }
    std::vector<Candidate> candidates;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode match_status = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &match_status);
        const int32_t confidence = ucsdet_getConfidence(matches[i], &match_status);
        if (U_FAILURE(match_status) || name == nullptr) {
            continue;
        }
        if (std::optional<WhatwgEncoding> encoding = candidate_encoding(name)) {
            candidates.push_back({*encoding, confidence});
        }
    }
    return candidates;
}

// The best-ranked Japanese candidate under which the bytes decode, unless the bias does not
// lift it; else the best-ranked candidate under which they decode: a guess the decoder refuses
// is no guess (the detector's EUC-JP statistics accept bytes its decoder does not). None when
// no candidate decodes the bytes.
std::optional<DetectedEncoding> first_decoding_guess(std::string_view bytes,
                                                     const std::vector<Candidate>& candidates) {
    std::vector<bool> tried(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const WhatwgEncoding& candidate = candidates[i].encoding;
        if (is_japanese(candidate) && bias_lifts(candidates, i)) {
            if (std::optional<std::string> text = decode_strict_with_bom(bytes, candidate)) {
                return DetectedEncoding{candidate, std::move(text)};
            }
            tried[i] = true;
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (tried[i]) {
            continue;
        }
        const WhatwgEncoding& candidate = candidates[i].encoding;
        if (std::optional<std::string> text = decode_strict_with_bom(bytes, candidate)) {
            return DetectedEncoding{candidate, std::move(text)};
        }
    }
    return std::nullopt;
}

}  // namespace

DetectedEncoding detect_legacy_encoding(std::string_view bytes) {
    const std::vector<Candidate> candidates = ranked_candidates(bytes);
    if (std::optional<DetectedEncoding> guess = first_decoding_guess(bytes, candidates)) {
        return *std::move(guess);
    }
    // Nothing decodes: the best-ranked guess fails, or windows-1252, the standard's fallback for
    // unlabelled legacy text, when the detector proposes nothing usable.
    const WhatwgEncoding guess =
        candidates.empty() ? *encoding_for_label("windows-1252") : candidates.front().encoding;
    return {guess, decode_strict_with_bom(bytes, guess)};
}

}  // namespace razuvod::rag
