/*
 * Keeps the sampling defaults and prompt markers of each model family and looks them up by the
 * family's number. The tables have 18 places in enum order, so a new family needs an entry at its
 * own place in each one. A table with too few entries still compiles, and its tail silently
 * becomes zeros or empty lists. The lookups do not check the range, so the family must be one of
 * the enumerators.
 */
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"

#include <span>

namespace razuvod::engine::llm {
namespace {

using detail::FamilyTable;

// The constants below fill these fields by position: GENERIC is temperature 0.7, top_p 0.9, top_k
// 40 and presence penalty 0.2.
struct SamplingDefaults {
    float temperature = 0;
    float top_p = 0;
    std::int32_t top_k = 0;
    float presence_penalty = 0;
};

constexpr SamplingDefaults GENERIC = {0.7F, 0.9F, 40, 0.2F};
// A top-k of 1 leaves only the likeliest token, so the choice is greedy whatever the temperature.
constexpr SamplingDefaults TRANSLATE_GEMMA = {1.0F, 1.0F, 1, 0.0F};
constexpr SamplingDefaults QWEN3_THINKING = {0.6F, 0.95F, 20, 0.2F};
constexpr SamplingDefaults QWEN3_INSTRUCT = {0.7F, 0.8F, 20, 0.2F};
constexpr SamplingDefaults QWEN35_THINKING = {1.0F, 0.95F, 20, 1.5F};
constexpr SamplingDefaults QWEN35_INSTRUCT = {0.7F, 0.8F, 20, 1.5F};
// A top-k of 0 leaves top-k filtering off.
constexpr SamplingDefaults GPT_OSS = {1.0F, 1.0F, 0, 0.0F};
constexpr SamplingDefaults GEMMA4 = {1.0F, 0.95F, 64, 0.0F};

// Indexed by family, with thinking on and off; only the Qwen 3 and 3.5 thinking models differ.
constexpr FamilyTable<SamplingDefaults> SAMPLING_THINKING_ON = {
    GENERIC, GENERIC,        TRANSLATE_GEMMA, GENERIC,        GENERIC,         GENERIC,
    GENERIC, QWEN3_THINKING, QWEN3_INSTRUCT,  QWEN3_INSTRUCT, QWEN35_THINKING, QWEN35_THINKING,
    GPT_OSS, GEMMA4,         GEMMA4,          GEMMA4,         GEMMA4,          GENERIC,
};
// Entry 7, Qwen3_1_7B, is QWEN3_INSTRUCT here and QWEN3_THINKING above; entries 10 and 11 differ
// in the same way. The other fifteen match, so the switch does not change their sampling.
constexpr FamilyTable<SamplingDefaults> SAMPLING_THINKING_OFF = {
    GENERIC, GENERIC,        TRANSLATE_GEMMA, GENERIC,        GENERIC,         GENERIC,
    GENERIC, QWEN3_INSTRUCT, QWEN3_INSTRUCT,  QWEN3_INSTRUCT, QWEN35_INSTRUCT, QWEN35_INSTRUCT,
    GPT_OSS, GEMMA4,         GEMMA4,          GEMMA4,         GEMMA4,          GENERIC,
};

struct Markers {
    std::string_view start;
    std::string_view end;
};

// System, user, assistant and thinking markers.
using FieldMarkers = std::array<Markers, 4>;

// The position in each list is the number of the PromptFieldKind, so the order system, user,
// assistant, thinking must be kept.
constexpr FieldMarkers CHATML_FIELDS = {{
    {"<|im_start|>system\n", "<|im_end|>\n"},
    {"<|im_start|>user\n", "<|im_end|>\n"},
    {"<|im_start|>assistant\n", "<|im_end|>\n"},
    {"<think>", "</think>"},
}};
constexpr FieldMarkers GPT_OSS_FIELDS = {{
    {"<|start|>system<|message|>", "<|end|>"},
    {"<|start|>user<|message|>", "<|end|>"},
    {"<|start|>assistant<|channel|>final<|message|>", "<|end|>"},
    {"<|start|>assistant<|channel|>analysis<|message|>", "<|end|>"},
}};
constexpr FieldMarkers GEMMA4_FIELDS = {{
    {"<|turn>system\n", "<turn|>\n"},
    {"<|turn>user\n", "<turn|>\n"},
    {"<|turn>model\n", "<turn|>\n"},
    {"<|channel>thought\n", "<channel|>"},
}};

constexpr std::span<const Markers> NO_FIELDS = {};

// The spans only view the arrays above, which live as long as the program. A span also lets a
// family have no list at all, which a fixed array of four could not express.
constexpr FamilyTable<std::span<const Markers>> PROMPT_FIELDS = {
    NO_FIELDS,      NO_FIELDS,     NO_FIELDS,     NO_FIELDS,     NO_FIELDS,     NO_FIELDS,
    NO_FIELDS,      CHATML_FIELDS, NO_FIELDS,     NO_FIELDS,     CHATML_FIELDS, CHATML_FIELDS,
    GPT_OSS_FIELDS, GEMMA4_FIELDS, GEMMA4_FIELDS, GEMMA4_FIELDS, GEMMA4_FIELDS, NO_FIELDS,
};

}  // namespace

std::string_view kv_cache_type_name(KvCacheType type) {
    constexpr std::string_view NAMES[KV_CACHE_TYPE_COUNT] = {"F16", "Q8_0", "Q4_0"};
    return NAMES[static_cast<std::size_t>(type)];
}

LLMParameters default_parameters(LlamaCppParameter family, const LLMParameters& parameters,
                                 bool think) {
    const SamplingDefaults& defaults =
        (think ? SAMPLING_THINKING_ON : SAMPLING_THINKING_OFF)[detail::index(family)];
    // Starting from a copy carries over the fields that have no family default. Below, presence
    // decides and not the value: a requested temperature of 0 stays 0, while a missing top_k for
    // Qwen3_5_4B becomes 20.
    LLMParameters result = parameters;
    result.temperature = parameters.temperature.value_or(defaults.temperature);
    result.top_p = parameters.top_p.value_or(defaults.top_p);
    result.top_k = parameters.top_k.value_or(defaults.top_k);
    result.presence_penalty = parameters.presence_penalty.value_or(defaults.presence_penalty);
    return result;
}

std::vector<PromptField> get_prompt_fields(LlamaCppParameter family) {
    const std::span<const Markers> markers = PROMPT_FIELDS[detail::index(family)];
    std::vector<PromptField> fields;
    fields.reserve(markers.size());
    // The loop index doubles as the field kind, 0 for System up to 3 for Thinking. An empty span
    // gives an empty vector.
    for (std::size_t kind = 0; kind < markers.size(); ++kind) {
        fields.push_back({std::string(markers[kind].start), std::string(markers[kind].end),
                          static_cast<PromptFieldKind>(kind)});
    }
    return fields;
}

}  // namespace razuvod::engine::llm
