/*
 * Pins the values that the llama.cpp provider looks up by model family: context limits, cache
 * types, tool and thinking modes, sampling defaults and prompt markers. The lookups need only an
 * enumerator, and default_parameters also takes the request and a thinking flag, so no model is
 * loaded. The tests pick families from the ends of the enumeration and pairs that look related but
 * differ, so a changed table entry needs its expected value changed here too.
 */
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"

#include <gtest/gtest.h>

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;

// In these rows the step count is the maximum context divided by 4096: 8192 gives 2, 32768 gives 8
// and 262144 gives 64.
TEST(LlamaCppParameterTest, ContextTablesGiveEachFamilyItsSearchSteps) {
    struct Case {
        LlamaCppParameter family;
        std::int32_t max_context;
        std::int32_t steps;
    };
    const Case cases[] = {
        {TinySwallowInstruct, 8192, 2},  // the first index
        {LLMJp3Instruct, 4096, 1},       // exactly one candidate
        {Qwen3_1_7B, 32768, 8},
        {Qwen3_4BInstruct2507, 262144, 64},
        {GptOss20b, 131072, 32},
        {Gemma4_12B_IT, 65536, 16},
        {User, 8192, 2},  // the last index
    };
    for (const Case& c : cases) {
        // Names the family in a failure message, since all rows share the same two checks.
        SCOPED_TRACE(family_name(c.family));
        EXPECT_EQ(max_context_length(c.family), c.max_context);
        EXPECT_EQ(context_step_count(c.family), c.steps);
    }
}

TEST(LlamaCppParameterTest, CacheTypeAndToolFormatFollowTheFamily) {
    // Related names do not imply a shared default: Gemma4_E2B_IT is F16 here while Gemma4_E4B_IT
    // below is Q4_0, and the two Qwen3 Instruct2507 families differ in the same way.
    for (const auto family :
         {TinySwallowInstruct, GemmaX2_28, Qwen3_4BInstruct2507, Qwen3_5_4B, Gemma4_E2B_IT}) {
        EXPECT_EQ(default_kv_cache_type(family), KvCacheType::F16) << family_name(family);
    }
    for (const auto family : {TranslateGemma4B, Qwen3_30BA3BInstruct2507, Gemma4_E4B_IT, User}) {
        EXPECT_EQ(default_kv_cache_type(family), KvCacheType::Q4_0) << family_name(family);
    }
    EXPECT_EQ(tool_format(Qwen3_5_4B), ToolFormat::Qwen35Native);
    EXPECT_EQ(tool_format(Qwen3_6_35BA3B), ToolFormat::Qwen35Native);
    EXPECT_EQ(tool_format(Gemma4_26B_A4B_IT), ToolFormat::Gemma4Native);
    EXPECT_EQ(tool_format(Gemma4_E2B_IT), ToolFormat::Gemma4Native);
    // Qwen3_1_7B has no native tool format although the Qwen3_5 and Qwen3_6 families above do.
    EXPECT_EQ(tool_format(Qwen3_1_7B), ToolFormat::None);
    EXPECT_EQ(tool_format(GptOss20b), ToolFormat::None);
    EXPECT_EQ(thinking(Qwen3_5_4B), Thinking::AlwaysClosed);
    EXPECT_EQ(thinking(Gemma4_E4B_IT), Thinking::SystemMarkerOnly);
    EXPECT_EQ(family_name(RakutenAI2_0MiniInstruct), "RakutenAI2_0MiniInstruct");
}

// Plain, non-optional copies of the four compared values, so that a table row can be written as
// one braced list.
struct Sampling {
    float temperature;
    float top_p;
    std::int32_t top_k;
    float presence_penalty;
};

// value() fails on an empty field, so a family that leaves any of these four without a default
// fails the test.
Sampling sampling_of(const LLMParameters& parameters) {
    return {parameters.temperature.value(), parameters.top_p.value(), parameters.top_k.value(),
            parameters.presence_penalty.value()};
}

// The request is empty, so each value comes from the family and the thinking flag. For Qwen3_1_7B
// the flag moves temperature from 0.7 to 0.6 and top_p from 0.8 to 0.95, while top_k and the
// penalty stay. Qwen3_30BA3BInstruct2507 keeps 0.7 and 0.8 even with the flag set.
TEST(LlamaCppParameterTest, DefaultParametersFillOnlyMissingSamplingValues) {
    struct Case {
        LlamaCppParameter family;
        bool think;
        Sampling expected;
    };
    const Case cases[] = {
        {TranslateGemma4B, true, {1.0F, 1.0F, 1, 0.0F}},
        {Qwen3_1_7B, true, {0.6F, 0.95F, 20, 0.2F}},
        {Qwen3_1_7B, false, {0.7F, 0.8F, 20, 0.2F}},
        {Qwen3_30BA3BInstruct2507, true, {0.7F, 0.8F, 20, 0.2F}},
        // Thinking defaults although the prompt always closes the thinking block.
        {Qwen3_5_4B, true, {1.0F, 0.95F, 20, 1.5F}},
        {Qwen3_6_35BA3B, false, {0.7F, 0.8F, 20, 1.5F}},
        {GptOss20b, true, {1.0F, 1.0F, 0, 0.0F}},
        {Gemma4_E2B_IT, false, {1.0F, 0.95F, 64, 0.0F}},
        {Llama3_2Instruct, true, {0.7F, 0.9F, 40, 0.2F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(family_name(c.family)) + (c.think ? " thinking" : ""));
        const Sampling got = sampling_of(default_parameters(c.family, LLMParameters{}, c.think));
        // Exact float comparison expects the table constants back unchanged, with no arithmetic on
        // the way.
        EXPECT_EQ(got.temperature, c.expected.temperature);
        EXPECT_EQ(got.top_p, c.expected.top_p);
        EXPECT_EQ(got.top_k, c.expected.top_k);
        EXPECT_EQ(got.presence_penalty, c.expected.presence_penalty);
    }
}

TEST(LlamaCppParameterTest, DefaultParametersKeepWhatTheRequestSet) {
    LLMParameters request;
    // Differs from this family's default of 1, so an overwritten value would show. Temperature is
    // left unset and must become 1.0.
    request.top_k = 7;
    request.repeat_penalty = 1.3F;
    request.max_new_tokens = 100;
    request.grammar_gbnf = "root ::= \"a\"";

    const LLMParameters filled = default_parameters(TranslateGemma4B, request, true);

    EXPECT_EQ(filled.top_k, 7);
    EXPECT_EQ(filled.temperature, 1.0F);
    EXPECT_EQ(filled.repeat_penalty, 1.3F);
    EXPECT_EQ(filled.max_new_tokens, 100U);
    EXPECT_EQ(filled.grammar_gbnf, request.grammar_gbnf);
}

// A family without markers yields an empty list. The others yield four entries whose position
// follows the kind, with System at 0, Assistant at 2 and Thinking at 3.
TEST(LlamaCppParameterTest, PromptFieldsListTheMarkersInKindOrder) {
    EXPECT_TRUE(get_prompt_fields(Llama3_2Instruct).empty());
    EXPECT_TRUE(get_prompt_fields(Qwen3_4BInstruct2507).empty());
    EXPECT_TRUE(get_prompt_fields(User).empty());

    const std::vector<PromptField> qwen = get_prompt_fields(Qwen3_5_4B);
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(qwen.size(), 4U);
    EXPECT_EQ(qwen[0],
              (PromptField{"<|im_start|>system\n", "<|im_end|>\n", PromptFieldKind::System}));
    EXPECT_EQ(qwen[3], (PromptField{"<think>", "</think>", PromptFieldKind::Thinking}));

    const std::vector<PromptField> gpt = get_prompt_fields(GptOss20b);
    ASSERT_EQ(gpt.size(), 4U);
    EXPECT_EQ(gpt[2].start, "<|start|>assistant<|channel|>final<|message|>");
    EXPECT_EQ(gpt[3].kind, PromptFieldKind::Thinking);

    const std::vector<PromptField> gemma = get_prompt_fields(Gemma4_E4B_IT);
    ASSERT_EQ(gemma.size(), 4U);
    // The pipe sits on the left in the opening marker and on the right in the closing one, so the
    // two are easy to swap by mistake.
    EXPECT_EQ(gemma[2], (PromptField{"<|turn>model\n", "<turn|>\n", PromptFieldKind::Assistant}));
    EXPECT_EQ(gemma[3].end, "<channel|>");
}

}  // namespace
}  // namespace razuvod::engine::llm
