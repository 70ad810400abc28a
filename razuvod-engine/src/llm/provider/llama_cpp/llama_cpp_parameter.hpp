#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "llm/llm_parameters.hpp"

// The model families the llama.cpp provider can load. The family is the one switch from which
// everything that differs between models follows; each property is a table indexed by the
// family, whose numbers are part of the wire form and must not be reordered.
namespace razuvod::engine::llm {

enum class LlamaCppParameter : std::uint8_t {
    TinySwallowInstruct = 0,
    GemmaX2_28 = 1,
    TranslateGemma4B = 2,
    Llama3_2Instruct = 3,
    RakutenAI2_0MiniInstruct = 4,
    Phi3_5MiniInstruct = 5,
    LLMJp3Instruct = 6,
    Qwen3_1_7B = 7,
    Qwen3_4BInstruct2507 = 8,
    Qwen3_30BA3BInstruct2507 = 9,
    Qwen3_5_4B = 10,
    Qwen3_6_35BA3B = 11,
    GptOss20b = 12,
    Gemma4_26B_A4B_IT = 13,
    Gemma4_12B_IT = 14,
    Gemma4_E4B_IT = 15,
    Gemma4_E2B_IT = 16,
    User = 17,
};

inline constexpr std::size_t LLAMA_CPP_PARAMETER_COUNT = 18;

// Precision of the key/value cache; maps one to one onto the ggml tensor types of the same names.
enum class KvCacheType : std::uint8_t { F16 = 0, Q8_0 = 1, Q4_0 = 2 };

inline constexpr std::size_t KV_CACHE_TYPE_COUNT = 3;

// The native tool-call format a family speaks, if any.
enum class ToolFormat : std::uint8_t { None, Qwen35Native, Gemma4Native };

// How the request's thinking switch acts on a family.
enum class Thinking : std::uint8_t {
    // No thinking field.
    No,
    // The prompt opens or closes the thinking block by the switch.
    Switchable,
    // Switchable, but the switch only adds the thinking marker to the system block.
    SystemMarkerOnly,
    // A thinking field, but the prompt always ends with an empty, closed thinking block.
    AlwaysClosed,
};

// Which field of the model's text a pair of markers delimits, in list order.
enum class PromptFieldKind : std::uint8_t { System = 0, User = 1, Assistant = 2, Thinking = 3 };

// The start and end markers of one field of the model's text.
struct PromptField {
    std::string start;
    std::string end;
    PromptFieldKind kind = PromptFieldKind::System;
    friend bool operator==(const PromptField&, const PromptField&) = default;
};

namespace detail {

constexpr std::size_t index(LlamaCppParameter family) {
    return static_cast<std::size_t>(family);
}

template <class T>
using FamilyTable = std::array<T, LLAMA_CPP_PARAMETER_COUNT>;

inline constexpr FamilyTable<std::string_view> FAMILY_NAMES = {
    "TinySwallowInstruct",
    "GemmaX2_28",
    "TranslateGemma4B",
    "Llama3_2Instruct",
    "RakutenAI2_0MiniInstruct",
    "Phi3_5MiniInstruct",
    "LLMJp3Instruct",
    "Qwen3_1_7B",
    "Qwen3_4BInstruct2507",
    "Qwen3_30BA3BInstruct2507",
    "Qwen3_5_4B",
    "Qwen3_6_35BA3B",
    "GptOss20b",
    "Gemma4_26B_A4B_IT",
    "Gemma4_12B_IT",
    "Gemma4_E4B_IT",
    "Gemma4_E2B_IT",
    "User",
};

// The largest context the provider will try, in tokens.
inline constexpr FamilyTable<std::int32_t> MAX_CONTEXT_LENGTHS = {
    8192,   8192,   8192,   8192,   8192,  8192,  4096,   32768,  262144,
    262144, 262144, 262144, 131072, 32768, 65536, 131072, 131072, 8192,
};

// The context search steps through multiples of CONTEXT_STEP up to the maximum.
inline constexpr std::int32_t CONTEXT_STEP = 4096;
inline constexpr FamilyTable<std::int32_t> CONTEXT_STEP_COUNTS = {
    2, 2, 2, 2, 2, 2, 1, 8, 64, 64, 64, 64, 32, 8, 16, 32, 32, 2,
};

// Indexed like FAMILY_NAMES above.
inline constexpr FamilyTable<KvCacheType> DEFAULT_KV_CACHE_TYPES = [] {
    using enum KvCacheType;
    return FamilyTable<KvCacheType>{
        F16,  F16, Q4_0, Q4_0, Q4_0, Q4_0, Q4_0, Q4_0, F16,
        Q4_0, F16, Q4_0, Q4_0, Q4_0, Q4_0, Q4_0, F16,  Q4_0,
    };
}();

inline constexpr FamilyTable<ToolFormat> TOOL_FORMATS = [] {
    using enum ToolFormat;
    return FamilyTable<ToolFormat>{
        None, None,         None,         None,         None,         None,
        None, None,         None,         None,         Qwen35Native, Qwen35Native,
        None, Gemma4Native, Gemma4Native, Gemma4Native, Gemma4Native, None,
    };
}();

// clang-format off
inline constexpr FamilyTable<Thinking> THINKING = [] {
    using enum Thinking;
    return FamilyTable<Thinking>{
        No,         No,         No,               No,               No,           No,
        No,         Switchable, No,               No,               AlwaysClosed, Switchable,
        Switchable, Switchable, Switchable,       SystemMarkerOnly, SystemMarkerOnly, No,
    };
}();
// clang-format on

static_assert([] {
    for (std::size_t i = 0; i < LLAMA_CPP_PARAMETER_COUNT; ++i) {
        if (CONTEXT_STEP_COUNTS[i] * CONTEXT_STEP != MAX_CONTEXT_LENGTHS[i]) {
            return false;
        }
    }
    return true;
}());

}  // namespace detail

// The variant name, also the debug text: "Qwen3_5_4B".
constexpr std::string_view family_name(LlamaCppParameter family) {
    return detail::FAMILY_NAMES[detail::index(family)];
}
constexpr std::int32_t max_context_length(LlamaCppParameter family) {
    return detail::MAX_CONTEXT_LENGTHS[detail::index(family)];
}
// How many multiples of 4096 the context search may try (the maximum divided by 4096).
constexpr std::int32_t context_step_count(LlamaCppParameter family) {
    return detail::CONTEXT_STEP_COUNTS[detail::index(family)];
}
// The precision of a cache side whose type the configuration leaves empty.
constexpr KvCacheType default_kv_cache_type(LlamaCppParameter family) {
    return detail::DEFAULT_KV_CACHE_TYPES[detail::index(family)];
}
constexpr ToolFormat tool_format(LlamaCppParameter family) {
    return detail::TOOL_FORMATS[detail::index(family)];
}
constexpr Thinking thinking(LlamaCppParameter family) {
    return detail::THINKING[detail::index(family)];
}

// "F16", "Q8_0", "Q4_0".
std::string_view kv_cache_type_name(KvCacheType type);

// A copy of `parameters` in which temperature, top_p, top_k and presence_penalty are always
// present: what the request set stays, a missing value comes from the family's sampling
// defaults, chosen by the thinking switch for the families that have two sets.
LLMParameters default_parameters(LlamaCppParameter family, const LLMParameters& parameters,
                                 bool think);

// The markers of the family's fields in kind order; empty for families without a marker list.
std::vector<PromptField> get_prompt_fields(LlamaCppParameter family);

}  // namespace razuvod::engine::llm
