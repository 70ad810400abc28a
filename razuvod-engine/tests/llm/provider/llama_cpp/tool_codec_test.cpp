/*
 * Tests the layer that picks a tool codec by model family and applies it to requests, past calls
 * and responses. Preparing a request adds the codec's preamble to the system prompt and its
 * grammar to the sampling parameters, or leaves the request alone when tools are disabled. After
 * generation, the same layer creates calls with fresh ids and checks answers that contain no call.
 * Families without a codec give an error from these functions, and outcome() reduces a result to
 * "ok" or its message for comparison.
 */
#include "llm/provider/llama_cpp/tool_codec.hpp"

#include <gtest/gtest.h>

#include "../../tool_testing.hpp"
#include "json/tree.hpp"
#include "llm/tool_calling_error.hpp"
#include "tool_codec/codec_testing.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using testing::name;
using testing::outcome;

// Both tools accept any object, so the tests built on this differ by the tool choice alone.
// value() turns an invalid configuration into an immediate test failure.
ToolConfig two_tool_config_with(ToolChoice choice) {
    return ToolConfig::create(
               {{name("lookup"), "Looks up.", JsonValue(json::Tree{{"type", "object"}})},
                {name("store"), "Stores.", JsonValue(json::Tree{{"type", "object"}})}},
               std::move(choice))
        .value();
}

class ToolCodecTest : public ::testing::Test {
  protected:
    const ToolCodec& qwen = testing::native_codec(Qwen3_5_4B);
    const ToolCodec& gemma = testing::native_codec(Gemma4_E2B_IT);
};

TEST_F(ToolCodecTest, FamiliesWithoutAFormatHaveNoCodec) {
    EXPECT_EQ(outcome(tool_codec(Qwen3_1_7B)),
              "tool calling is not supported yet: this llama.cpp model has no ToolCodec");
    // One codec serves several models: the Qwen3.6 family gets the Qwen3.5 format, and the Gemma4
    // sizes share theirs.
    EXPECT_EQ(tool_codec(Qwen3_6_35BA3B).value()->format_name(), "Qwen3.5 native");
    EXPECT_EQ(tool_codec(Gemma4_26B_A4B_IT).value()->format_name(), "Gemma4 native");
    // The format also decides where a tool's result goes in the conversation: in a turn of its own
    // for Qwen, inside the assistant's turn for Gemma4.
    EXPECT_EQ(result_placement(Qwen3_5_4B).value(), ToolResultPlacement::SeparateTurn);
    EXPECT_EQ(result_placement(Gemma4_12B_IT).value(), ToolResultPlacement::AssistantTurn);
}

TEST_F(ToolCodecTest, PrepareRequestBypassesNoneAndAddsPreambleAndGrammar) {
    // A disabled configuration is a success holding an empty optional, so a caller can tell it
    // from an error. Prompt and parameters stay unset.
    CompletionRequest none;
    none.tool_config = two_tool_config_with(ToolChoice{ToolChoice::None{}});
    // A family without a codec is not even looked up for a disabled configuration.
    EXPECT_EQ(prepare_request(Llama3_2Instruct, none).value(), std::nullopt);
    EXPECT_EQ(none.system_prompt, std::nullopt);
    EXPECT_EQ(none.parameter, std::nullopt);

    // The same family as above, now with tools enabled: the codec lookup takes place and fails.
    CompletionRequest unsupported;
    unsupported.tool_config = two_tool_config_with(ToolChoice{ToolChoice::Auto{}});
    EXPECT_EQ(outcome(prepare_request(Llama3_2Instruct, unsupported)),
              "tool calling is not supported yet: this llama.cpp model has no ToolCodec");

    CompletionRequest request;
    request.system_prompt = "Be brief.";
    request.tool_config = two_tool_config_with(ToolChoice{ToolChoice::Auto{}});
    const auto prepared = prepare_request(Qwen3_5_4B, request);
    ASSERT_TRUE(prepared) << outcome(prepared);
    EXPECT_EQ(*prepared, request.tool_config);
    // The caller's prompt stays in front, and a blank line separates it from the preamble.
    EXPECT_TRUE(request.system_prompt->starts_with("Be brief.\n\n# Tools\n"));
    ASSERT_TRUE(request.parameter);
    // The grammar is built again from the returned configuration, to show that the request
    // received exactly its text, laziness and trigger patterns.
    const ToolGrammar grammar = qwen.grammar(**prepared).value().value();
    EXPECT_EQ(request.parameter->grammar_gbnf, grammar.gbnf);
    EXPECT_TRUE(request.parameter->grammar_lazy);
    EXPECT_EQ(request.parameter->grammar_trigger_patterns, grammar.trigger_patterns);
    // The request came without parameters, so they were created here; a setting unrelated to the
    // grammar must keep its default.
    EXPECT_EQ(request.parameter->repeat_penalty, LLMParameters{}.repeat_penalty);
}

TEST_F(ToolCodecTest, PrepareRequestRefusesACallerGrammar) {
    CompletionRequest request;
    // The parameters have one grammar field, which the tool grammar needs for itself. A grammar
    // already set by the caller leads to an error instead of being overwritten.
    request.parameter.emplace().grammar_gbnf = "root ::= \"x\"";
    request.tool_config = two_tool_config_with(ToolChoice{ToolChoice::Required{}});
    EXPECT_EQ(outcome(prepare_request(Gemma4_26B_A4B_IT, request)),
              "invalid tool configuration: tool calling cannot be combined with a "
              "caller-provided grammar");
}

TEST(ToolCodecPreambleTest, PreambleJoinsTheSystemPromptWithABlankLine) {
    struct Case {
        std::optional<std::string> system_prompt;
        std::string expected;
    };
    // An unset and an empty system prompt behave alike: the preamble stands alone, with no blank
    // line ahead of it.
    const Case cases[] = {{std::nullopt, "P"}, {"", "P"}, {"S", "S\n\nP"}};
    for (const Case& c : cases) {
        CompletionRequest request;
        request.system_prompt = c.system_prompt;
        append_preamble(request, "P");
        EXPECT_EQ(request.system_prompt, c.expected);
    }
}

TEST_F(ToolCodecTest, RenderedCallsAfterTextGetTwoLineFeedsForQwenOnly) {
    const ToolCall call = ToolCall::create(ToolCallId::create("c1").value(), name("lookup"),
                                           JsonValue(json::Tree::object()))
                              .value();
    const ToolCall* calls[] = {&call};
    const std::string qwen_call = "<tool_call>\n<function=lookup>\n</function>\n</tool_call>";
    // The last argument says whether assistant text precedes the calls. Qwen then starts with two
    // line feeds, while the Gemma4 markup follows the text directly.
    EXPECT_EQ(render_calls(Qwen3_5_4B, calls, true).value(), "\n\n" + qwen_call);
    EXPECT_EQ(render_calls(Qwen3_5_4B, calls, false).value(), qwen_call);
    EXPECT_EQ(render_calls(Gemma4_E4B_IT, calls, true).value(),
              "<|tool_call>call:lookup{}<tool_call|>");
    EXPECT_FALSE(render_calls(GptOss20b, calls, true));
}

TEST_F(ToolCodecTest, NewToolCallAllowsOnlyOfferedTools) {
    const auto call = new_tool_call(qwen, two_tool_config_with(ToolChoice{ToolChoice::Auto{}}),
                                    "lookup", JsonValue(json::Tree::object()));
    ASSERT_TRUE(call) << outcome(call);
    const std::string& id = call->id().str();
    // The prefix "call-" has 5 characters and the UUID 36, which makes 41. The version digit is at
    // index 14 of the UUID, hence index 19 of the id.
    ASSERT_EQ(id.size(), 41U);
    EXPECT_TRUE(id.starts_with("call-"));
    EXPECT_EQ(id[19], '4');  // version 4
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    // Equal tool and arguments still give a new id, so ids are not derived from the content of a
    // call.
    EXPECT_NE(new_tool_call(qwen, two_tool_config_with(ToolChoice{ToolChoice::Auto{}}), "lookup",
                            JsonValue(json::Tree::object()))
                  ->id(),
              call->id());

    const std::string unavailable =
        "invalid Qwen3.5 native tool calling response: the response selected an unavailable tool";
    // `lookup` is configured, but a choice of `store` makes it unavailable, and so does a disabled
    // choice. Names are compared with case, so `Lookup` is unknown as well.
    const ToolChoice specific{ToolChoice::Specific{name("store")}};
    EXPECT_EQ(outcome(new_tool_call(qwen, two_tool_config_with(specific), "lookup",
                                    JsonValue(json::Tree::object()))),
              unavailable);
    EXPECT_EQ(outcome(new_tool_call(qwen, two_tool_config_with(ToolChoice{ToolChoice::None{}}),
                                    "lookup", JsonValue(json::Tree::object()))),
              unavailable);
    EXPECT_EQ(outcome(new_tool_call(qwen, two_tool_config_with(ToolChoice{ToolChoice::Auto{}}),
                                    "Lookup", JsonValue(json::Tree::object()))),
              unavailable);
    // The tool name is fine here; the array is what fails, because arguments have to be an object.
    EXPECT_EQ(outcome(new_tool_call(qwen, two_tool_config_with(ToolChoice{ToolChoice::Auto{}}),
                                    "lookup", JsonValue(json::Tree::array()))),
              "arguments for tool `lookup` must be a JSON object");
}

TEST_F(ToolCodecTest, PlainTextChecksLookForTheMarkersOfEitherFormat) {
    // A lone `<` is ordinary text. Each codec also refuses the other format's markers: Qwen the
    // Gemma4 opener here, Gemma4 the `</tool_call>` in the cases below.
    EXPECT_TRUE(ensure_plain_text(Qwen3_5_4B, "plain < text"));
    EXPECT_EQ(outcome(ensure_plain_text(Qwen3_5_4B, "a <|tool_call>")),
              "invalid Qwen3.5 native tool calling response: an incomplete response contains a "
              "protocol marker");
    // Without a codec the check fails even for text that holds no marker.
    EXPECT_FALSE(ensure_plain_text(Qwen3_1_7B, "plain"));

    struct Case {
        ToolChoice choice;
        std::string text;
        // Either "ok" or the full error message, compared with what outcome() returns for the
        // parsed parts.
        std::string outcome;
    };
    const Case cases[] = {
        {ToolChoice{ToolChoice::Auto{}}, "plain", "ok"},
        {ToolChoice{ToolChoice::Auto{}}, "x </tool_call>",
         "invalid Gemma4 native tool calling response: malformed protocol marker"},
        {ToolChoice{ToolChoice::Required{}}, "plain",
         "invalid Gemma4 native tool calling response: a tool call was required"},
        {ToolChoice{ToolChoice::Specific{name("lookup")}}, "plain",
         "invalid Gemma4 native tool calling response: a tool call was required"},
        {ToolChoice{ToolChoice::None{}}, "plain",
         "invalid tool configuration: disabled ToolConfig must bypass the codec"},
    };
    for (const Case& c : cases) {
        const auto parts = parse_plain_response(gemma, c.text, two_tool_config_with(c.choice));
        EXPECT_EQ(outcome(parts), c.outcome) << c.text;
        // Success yields exactly one text part with the input unchanged; the failing cases have no
        // parts to inspect.
        if (parts) {
            EXPECT_EQ(parts->size(), 1U);
            EXPECT_EQ(std::get<AssistantContent::Text>(parts->front().value).text, c.text);
        }
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
