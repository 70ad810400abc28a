#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace razuvod::engine::llm {

// The generation parameters of one request. Absent sampling values are filled from the model
// family's defaults by the inference side. A default-constructed value is the one used for a
// request that carries none.
struct LLMParameters {
    std::optional<float> temperature;
    std::optional<float> top_p;
    // 0 or below switches top-k filtering off.
    std::optional<std::int32_t> top_k;
    float repeat_penalty = 1.1F;
    std::optional<float> presence_penalty;
    // The window of recent tokens the penalties look at.
    std::optional<std::int32_t> penalty_last_n;
    std::optional<std::string> grammar_gbnf;
    // The grammar binds only once the output matches one of the trigger patterns.
    bool grammar_lazy = false;
    std::vector<std::string> grammar_trigger_patterns;
    bool restrict_han_to_cp932 = false;
    // Thinking requested.
    bool think = true;
    std::optional<std::uint64_t> max_think_tokens;
    // Never zero when present.
    std::optional<std::uint32_t> max_new_tokens;

    friend bool operator==(const LLMParameters&, const LLMParameters&) = default;
};

}  // namespace razuvod::engine::llm
