/*
 * Generates a chunk's tokens one at a time through a decoder callback and turns them into text
 * with confidence figures. The whole prompt is fed first, then each chosen token alone, with an
 * offset that tells the decoder how much it has already seen. Each step masks end-of-text if it is
 * too early, picks a token from the logits and adds its log-probability to the sum behind the
 * average. The only state that outlives a call here is the per-thread random generator.
 */
#include "services/ort/cohere/cohere_decode.hpp"

#include <cmath>
#include <limits>
#include <random>

#include "services/ort/common/token_table.hpp"
#include "services/ort/transducer_search.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();
// At or below this temperature the choice is greedy (single-precision epsilon).
constexpr float GREEDY_TEMPERATURE = 1.1920929e-7f;

// The log-probability belongs to the distribution the token was picked from, after masking and,
// when sampling, after tempering.
struct Choice {
    std::size_t id;
    float log_probability;
};

Choice choose(std::span<const float> weights, float temperature, const RandomDraw& draw) {
    if (temperature <= GREEDY_TEMPERATURE) {
        const std::size_t id = argmax_last(weights);
        // Log-softmax of the chosen entry: for weights 1 and 3 the sum term is about 3.127, so
        // choosing the 3 gives about -0.127.
        return {id, weights[id] - log_sum_exp(weights)};
    }
    std::vector<float> scaled(weights.begin(), weights.end());
    for (float& s : scaled) {
        // Dividing by a temperature below 1 widens the gaps: at 0.2 a lead of 1 becomes 5. A
        // masked weight stays at minus infinity.
        s /= temperature;
    }
    const float total = log_sum_exp(scaled);
    std::vector<float> probabilities(scaled.size());
    for (std::size_t i = 0; i < scaled.size(); ++i) {
        probabilities[i] = std::exp(scaled[i] - total);
    }
    // Keeps the top 24 bits, which a float holds exactly, so u stays below 1. Dividing all 32 bits
    // could round up to 1.
    const float u = static_cast<float>(draw() >> 8) / 16777216.0f;
    float running = 0.0f;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        running += probabilities[i];
        // A token of probability 0 (end-of-text while it is masked) is never drawn, also for
        // a draw of exactly 0.
        if (running >= u && probabilities[i] > 0.0f) {
            return {i, scaled[i] - total};
        }
    }
    // Reached when rounding leaves the running sum just short of u; the most probable token is
    // taken then.
    const std::size_t id = argmax_last(probabilities);
    return {id, scaled[id] - total};
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return (c >= 'a' && c <= 'f' ? c - 'a' : c - 'A') + 10;
}

// The byte of a "<0xHH>" token.
std::optional<char> byte_token(std::string_view token) {
    // The length is tested first, so the fixed indexes below are in range. "<0xE3>" gives 14 * 16
    // + 3 = 227.
    if (token.size() != 6 || !token.starts_with("<0x") || token[5] != '>' ||
        !is_hex_digit(token[3]) || !is_hex_digit(token[4])) {
        return std::nullopt;
    }
    return static_cast<char>(hex_value(token[3]) * 16 + hex_value(token[4]));
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded decoded = utf8::decode_at(text, pos, utf8::IllFormed::EachByte);
        if (utf8::is_white_space(decoded.value)) {
            // A space is only remembered here and written before the next visible character, so
            // leading and trailing runs vanish.
            pending_space = !out.empty();
        } else {
            if (pending_space) {
                out.push_back(' ');
                pending_space = false;
            }
            out.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return out;
}

}  // namespace

std::uint32_t thread_random_draw() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint32_t>(generator());
}

float log_sum_exp(std::span<const float> values) {
    if (values.empty()) {
        return NEG_INF;
    }
    float m = values[0];
    for (const float v : values) {
        m = std::max(m, v);
    }
    // With every value at minus infinity the subtraction below would give NaN.
    if (!std::isfinite(m)) {
        return m;
    }
    float sum = 0.0f;
    for (const float v : values) {
        // No exponent is above 0 here, so the exponential cannot overflow, as it would for a raw
        // value of 100.
        sum += std::exp(v - m);
    }
    return m + std::log(sum);
}

Result<CohereDecodeResult> decode_with_steps(const CohereDecoderStep& step,
                                             const CohereDecodeRequest& request,
                                             const std::vector<std::string>& id_to_token,
                                             const RandomDraw& draw) {
    CohereDecodeResult result;
    std::vector<std::int64_t> generated;
    std::vector<std::int64_t> fed(request.prompt.begin(), request.prompt.end());
    std::int64_t offset = 0;
    float sum = 0.0f;
    for (std::size_t steps = 0; steps < COHERE_MAX_STEPS;) {
        const std::vector<float> logits = RZ_TRY(step(fed, offset));
        const auto vocabulary = static_cast<std::int64_t>(logits.size());
        // Read from the untouched logits of the first step, before end-of-text is masked. An id
        // outside the vocabulary leaves the probability absent.
        if (steps == 0 && request.no_speech_id && *request.no_speech_id >= 0 &&
            *request.no_speech_id < vocabulary) {
            result.no_speech_prob = std::exp(
                logits[static_cast<std::size_t>(*request.no_speech_id)] - log_sum_exp(logits));
        }
        if (logits.empty()) {
            break;
        }
        std::vector<float> weights = logits;
        if (request.eot_id >= 0 && request.eot_id < vocabulary &&
            generated.size() < COHERE_MIN_TOKENS_BEFORE_EOT) {
            // Minus infinity gives the token probability 0, and the others are normalised without
            // it because the sum is taken over these same weights.
            weights[static_cast<std::size_t>(request.eot_id)] = NEG_INF;
        }
        const Choice choice = choose(weights, request.temperature, draw);
        const auto id = static_cast<std::int64_t>(choice.id);
        if (id == request.eot_id) {
            result.reached_eot = true;
            break;
        }
        generated.push_back(id);
        sum += choice.log_probability;
        // Must add the length of what was just fed before it is replaced: a prompt of 10 tokens
        // gives offsets 0, 10, 11 and so on.
        offset += static_cast<std::int64_t>(fed.size());
        fed.assign(1, id);
        ++steps;
    }
    result.generated_tokens = generated.size();
    // Avoids dividing by zero, and minus infinity falls below whatever finite threshold a caller
    // compares it with.
    result.avg_logprob = generated.empty() ? NEG_INF : sum / static_cast<float>(generated.size());
    result.text = cohere_tokens_to_text(generated, id_to_token);
    return result;
}

std::string cohere_tokens_to_text(std::span<const std::int64_t> ids,
                                  const std::vector<std::string>& id_to_token) {
    std::string bytes;
    std::string out;
    // One character may be spread over several byte tokens, so they are decoded together: <0xE3>,
    // <0x81>, <0x82> make one character, where each alone would be invalid. Flushing before other
    // text is written keeps the order.
    const auto flush = [&] {
        utf8::append_repaired(out, bytes, utf8::IllFormed::MaximalSubpart);
        bytes.clear();
    };
    for (const std::int64_t id : ids) {
        // Unknown ids and empty entries are passed over without a flush, so they do not split a
        // run of byte tokens; a special token does.
        if (id < 0 || static_cast<std::size_t>(id) >= id_to_token.size()) {
            continue;
        }
        const std::string& token = id_to_token[static_cast<std::size_t>(id)];
        if (token.empty()) {
            continue;
        }
        if (token.size() >= 2 && token.starts_with("<|")) {
            flush();
            continue;
        }
        if (const auto byte = byte_token(token)) {
            bytes.push_back(*byte);
            continue;
        }
        flush();
        for (std::size_t pos = 0; pos < token.size();) {
            if (token.compare(pos, WORD_START_MARKER.size(), WORD_START_MARKER) == 0) {
                out.push_back(' ');
                pos += WORD_START_MARKER.size();
            } else {
                out.push_back(token[pos]);
                ++pos;
            }
        }
    }
    flush();
    // Markers leave a space before the first word too: "▁Hello" and "▁world" give " Hello world",
    // which is trimmed here.
    return collapse_white_space(out);
}

}  // namespace razuvod::engine
