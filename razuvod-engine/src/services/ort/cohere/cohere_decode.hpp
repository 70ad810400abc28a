#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// The outcome of decoding one chunk at one temperature.
struct CohereDecodeResult {
    // Whitespace-normalised text of the generated tokens.
    std::string text;
    // Probability of the no-speech token at the first step.
    std::optional<float> no_speech_prob;
    // Tokens appended after the prompt; end-of-text is never counted.
    std::size_t generated_tokens = 0;
    // Mean log-probability of the chosen tokens; −∞ when none was generated.
    float avg_logprob = 0.0f;
    // Whether decoding stopped because end-of-text was chosen.
    bool reached_eot = false;
};

// Decoding never runs longer than this many steps.
inline constexpr std::size_t COHERE_MAX_STEPS = 256;
// End-of-text cannot be chosen before this many tokens were generated.
inline constexpr std::size_t COHERE_MIN_TOKENS_BEFORE_EOT = 8;

// One decoder run: feeds `tokens` at position `offset` and returns the logits of the last
// position (batch 0). The decoder keeps its own self-attention cache between runs.
using CohereDecoderStep = std::function<Result<std::vector<float>>(
    std::span<const std::int64_t> tokens, std::int64_t offset)>;

// A uniform 32-bit draw.
using RandomDraw = std::function<std::uint32_t()>;
// The per-thread generator seeded by the operating system.
std::uint32_t thread_random_draw();

// What decoding needs besides the decoder.
struct CohereDecodeRequest {
    std::span<const std::int64_t> prompt;
    std::int64_t eot_id = 0;
    std::optional<std::int64_t> no_speech_id;
    float temperature = 0.0f;
};

// ln Σ exp(xᵢ) with the maximum subtracted; the maximum itself when it is not finite.
float log_sum_exp(std::span<const float> values);

// Autoregressive decoding: greedy at temperature 0 (the last of equal maxima), otherwise
// sampling from the tempered distribution; end-of-text is masked until eight tokens were
// generated; at most 256 steps.
Result<CohereDecodeResult> decode_with_steps(const CohereDecoderStep& step,
                                             const CohereDecodeRequest& request,
                                             const std::vector<std::string>& id_to_token,
                                             const RandomDraw& draw = thread_random_draw);

// The text of generated ids: special tokens ("<|…|>") dropped, byte tokens ("<0xHH>") gathered
// and decoded as UTF-8 (invalid sequences as U+FFFD), "▁" read as a space, then whitespace
// runs collapsed to single spaces and the ends trimmed.
std::string cohere_tokens_to_text(std::span<const std::int64_t> ids,
                                  const std::vector<std::string>& id_to_token);

}  // namespace razuvod::engine
