/*
 * Tests the decoder that turns generated text, arriving in arbitrary pieces, into stream events.
 * push() hands out plain text as soon as it cannot be the start of a tool marker, and a complete
 * opening marker switches the decoder to reading a call. Formats with streaming support then give
 * argument deltas, and the others stay silent until the end. finish() consumes the decoder,
 * releases held text, and ends with a finish reason or an error. Events are compared as short
 * strings, so their order and the splitting of the text both count.
 */
#include "llm/provider/llama_cpp/tool_stream_decoder.hpp"

#include <gtest/gtest.h>

#include "json/tree.hpp"
#include "tool_codec/codec_testing.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using Events = std::vector<std::string>;

// One line per item: "text:…", "delta:{index}:{name}:{arguments}", "call:{name}:{arguments}",
// "finished:{reason}".
Events describe_stream(const std::vector<StreamingChoice>& items) {
    Events lines;
    for (const StreamingChoice& item : items) {
        if (const auto* text = std::get_if<StreamingChoice::Text>(&item.value)) {
            lines.push_back("text:" + text->text);
        } else if (const auto* delta = std::get_if<StreamingChoice::ToolCallDelta>(&item.value)) {
            // The name is optional in a delta. Later deltas of a call leave it out and show an
            // empty field, as in `delta:0::}`.
            lines.push_back("delta:" + std::to_string(delta->index) + ":" +
                            delta->name.value_or("") + ":" + delta->arguments);
        } else if (const auto* call = std::get_if<StreamingChoice::ToolCall>(&item.value)) {
            lines.push_back("call:" + call->call.name().str() + ":" +
                            call->call.arguments().compact_text());
        } else if (const auto* finished = std::get_if<StreamingChoice::Finished>(&item.value)) {
            // The reason is printed as its enum number; in these tests 0 ends a plain answer, 1 an
            // answer with a call and 2 a cut-off one.
            lines.push_back("finished:" + std::to_string(static_cast<int>(finished->reason)));
        } else {
            lines.push_back("other");
        }
    }
    return lines;
}

ToolConfig lookup_config_with(ToolChoice choice) {
    return testing::config(
        {testing::tool(
            "lookup", "Looks up.",
            {{"type", "object"},
             {"properties", {{"a", {{"type", "integer"}}}, {"b", {{"type", "string"}}}}}})},
        std::move(choice));
}

class ToolStreamDecoderTest : public ::testing::Test {
  protected:
    // A failure is recorded but does not stop the test; the word "error" then also makes the
    // caller's comparison fail.
    Events push(ToolStreamDecoder& decoder, std::string_view piece) {
        const auto items = decoder.push(piece);
        EXPECT_TRUE(items) << items.error().to_string();
        return items ? describe_stream(*items) : Events{"error"};
    }

    // finish() needs an rvalue and uses the decoder up, so callers move theirs in and leave it
    // alone afterwards. Errors come back as text because some tests expect one.
    Events finish(ToolStreamDecoder&& decoder, CompletionFinishReason reason) {
        const auto items = std::move(decoder).finish(reason);
        return items ? describe_stream(*items)
                     : Events{"error: " + items.error().error().to_string()};
    }

    // Runs before each test body, so the codecs are registered before a decoder is built from a
    // model family.
    void SetUp() override { register_native_tool_codecs(); }

    ToolConfig automatic = lookup_config_with(ToolChoice{ToolChoice::Auto{}});
};

TEST_F(ToolStreamDecoderTest, HoldsAPossibleMarkerStartUntilTheNextPieceDecides) {
    ToolStreamDecoder decoder(automatic, Qwen3_5_4B);
    // `<to` may begin `<tool_call>` and is held back. The next piece completes the marker, which
    // gives no event of its own because no function name is known yet.
    EXPECT_EQ(push(decoder, "Hello <to"), Events{"text:Hello "});
    EXPECT_EQ(push(decoder, "ol_call>"), Events{});
    // In the tool-call state: a cut-off answer now holds a marker.
    EXPECT_EQ(finish(std::move(decoder), CompletionFinishReason::Length),
              Events{"error: invalid Qwen3.5 native tool calling response: an incomplete "
                     "response contains a protocol marker"});

    ToolStreamDecoder diverging(automatic, Qwen3_5_4B);
    EXPECT_EQ(push(diverging, "a <"), Events{"text:a "});
    // The held `<` followed by x cannot be a marker, so `<x ` is released and `<tool` is held in
    // turn. The next piece makes it `<tools>`, which comes out whole.
    EXPECT_EQ(push(diverging, "x <tool"), (Events{"text:<x "}));
    EXPECT_EQ(push(diverging, "s>"), Events{"text:<tools>"});
    EXPECT_EQ(finish(std::move(diverging), CompletionFinishReason::Length), Events{"finished:2"});
}

TEST_F(ToolStreamDecoderTest, CutOffPlainTextIsEmittedWithTheReason) {
    ToolStreamDecoder decoder(automatic, Qwen3_5_4B);
    EXPECT_EQ(push(decoder, "Done <tool_"), Events{"text:Done "});
    // The end of the input settles the matter: the held `<tool_` never became a marker and is
    // emitted as text ahead of the reason.
    EXPECT_EQ(finish(std::move(decoder), CompletionFinishReason::Length),
              (Events{"text:<tool_", "finished:2"}));
}

TEST_F(ToolStreamDecoderTest, StreamsEachArgumentOnceItIsComplete) {
    ToolStreamDecoder decoder(automatic, Qwen3_6_35BA3B);
    Events events;
    for (const std::string_view piece :
         {"Let me check.\n", "<tool_call>\n<function=look", "up>\n<parameter=a>\n", "1\n</para",
          "meter>\n<parameter=b>\nx", "\n</parameter>\n</function>", "\n</tool_", "call>"}) {
        const Events more = push(decoder, piece);
        events.insert(events.end(), more.begin(), more.end());
    }
    const Events finished = finish(std::move(decoder), CompletionFinishReason::Stop);
    events.insert(events.end(), finished.begin(), finished.end());
    // Joined together, the delta arguments spell `{"a":1,"b":"x"}`, the same JSON as the final
    // call. The reason becomes 1 although Stop was passed in, because the answer holds a call.
    EXPECT_EQ(events, (Events{
                          "text:Let me check.\n",
                          "delta:0:lookup:{",
                          "delta:0::\"a\":1",
                          "delta:0::,\"b\":\"x\"",
                          "delta:0::}",
                          "call:lookup:{\"a\":1,\"b\":\"x\"}",
                          "finished:1",
                      }));
}

TEST_F(ToolStreamDecoderTest, FormatsWithoutStreamingGiveTheCallAtTheEnd) {
    ToolStreamDecoder decoder(automatic, Gemma4_E4B_IT);
    Events events;
    for (const std::string_view piece :
         {"It is sunny.", "<|tool", "_call>call:look", "up{}", "<tool_call|>"}) {
        const Events more = push(decoder, piece);
        events.insert(events.end(), more.begin(), more.end());
    }
    // The split opener is held and never shows up as text. Once it is complete, push() returns
    // nothing more, and the whole call comes from finish().
    EXPECT_EQ(events, Events{"text:It is sunny."});
    EXPECT_EQ(finish(std::move(decoder), CompletionFinishReason::Stop),
              (Events{"call:lookup:{}", "finished:1"}));
}

TEST_F(ToolStreamDecoderTest, PlainAnswersFinishWithStopOrFailWhenACallWasRequired) {
    ToolStreamDecoder decoder(automatic, Qwen3_5_4B);
    EXPECT_EQ(push(decoder, "Fine <"), Events{"text:Fine "});
    EXPECT_EQ(finish(std::move(decoder), CompletionFinishReason::Stop),
              (Events{"text:<", "finished:0"}));

    ToolStreamDecoder required(lookup_config_with(ToolChoice{ToolChoice::Required{}}),
                               Gemma4_12B_IT);
    // The text is streamed before anyone can know that no call will follow, so the consumer has
    // already received it when finish() reports the error.
    EXPECT_EQ(push(required, "No call."), Events{"text:No call."});
    EXPECT_EQ(finish(std::move(required), CompletionFinishReason::Stop),
              Events{"error: invalid Gemma4 native tool calling response: a tool call was "
                     "required"});
}

}  // namespace
}  // namespace razuvod::engine::llm
