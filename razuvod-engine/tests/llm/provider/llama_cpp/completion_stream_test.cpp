/*
 * Tests how CompletionStream turns raw generation items into the choices a caller reads: reasoning
 * blocks, answer text, tool calls and the end of the stream. Each test scripts its items with
 * `piece` and `finished`, and `fake` hands them to the stream in place of a real model. `drain`
 * then writes each resulting choice as one line, so a single comparison checks content, order and
 * number. The codecs are registered before each test, ahead of the stream's creation.
 */
#include "llm/provider/llama_cpp/completion_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/completion_error.hpp"
#include "tool_codec/codec_testing.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using Reason = CompletionFinishReason;
using Lines = std::vector<std::string>;

// The id alone decides the kind: piece("a", "r1") is a thinking piece, piece("b") a piece of the
// answer. The numbers are the same for every piece.
GenerationItem piece(std::string text, std::optional<std::string> reasoning_id = std::nullopt) {
    const bool thinking = reasoning_id.has_value();
    return LLMGenerationEvent{
        LLMGeneration{0, std::move(text), std::move(reasoning_id), thinking, 1, 10, 0, 512}};
}
GenerationItem finished(Reason reason) {
    return LLMGenerationEvent{LLMGenerationEvent::Finished{reason}};
}

// One line per item: "text:…", "delta:{id}:…", "reasoning:{id}:…", "call:{name}",
// "tool-delta", "finished:{reason}", "error:{message}".
Lines drain(CompletionStream& stream) {
    Lines lines;
    while (auto item = stream.next()) {
        // Reading goes on after an error, so anything the stream gave after it would show up in
        // the lines. The tests for a single error rely on this.
        if (!*item) {
            lines.push_back("error:" + item->error().error().to_string());
            continue;
        }
        const auto& value = (*item)->value;
        if (const auto* text = std::get_if<StreamingChoice::Text>(&value)) {
            lines.push_back("text:" + text->text);
        } else if (const auto* delta = std::get_if<StreamingChoice::ReasoningDelta>(&value)) {
            lines.push_back("delta:" + delta->id.value_or("") + ":" + delta->text);
        } else if (const auto* block = std::get_if<StreamingChoice::Reasoning>(&value)) {
            lines.push_back("reasoning:" + block->id.value_or("") + ":" + block->text);
        } else if (const auto* call = std::get_if<StreamingChoice::ToolCall>(&value)) {
            lines.push_back("call:" + call->call.name().str());
        } else if (std::holds_alternative<StreamingChoice::ToolCallDelta>(value)) {
            // The content of a delta is left out, so the tests fix only how many there are and
            // where they stand.
            lines.push_back("tool-delta");
        } else {
            // Written as the enum's number: in the tests below a Stop comes out as 0 and a Length
            // as 2.
            lines.push_back("finished:" + std::to_string(static_cast<int>(
                                              std::get<StreamingChoice::Finished>(value).reason)));
        }
    }
    return lines;
}

// A stream over fixed events; records the request it was started with.
StartGeneration fake(std::vector<GenerationItem> events, CompletionRequest* started = nullptr) {
    // `started`, when given, has to outlive the start of the generation, as the request is moved
    // into it then.
    return [events = std::move(events),
            started](CompletionRequest request) -> Result<GenerationStream> {
        if (started != nullptr) {
            *started = std::move(request);
        }
        // The events are copied at each start, so every generation begins at the first one. Copies
        // of the returned closure share the queue and the position, and so continue one sequence.
        auto queue = std::make_shared<std::vector<GenerationItem>>(events);
        auto next = std::make_shared<std::size_t>(0);
        return GenerationStream([queue, next]() -> std::optional<GenerationItem> {
            // Running out gives the end of the stream, not an error. A script without a finish
            // item thus plays an inner stream that breaks off.
            if (*next == queue->size()) {
                return std::nullopt;
            }
            return (*queue)[(*next)++];
        });
    };
}

class CompletionStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { register_native_tool_codecs(); }

    Lines run(LlamaCppParameter family, std::vector<GenerationItem> events,
              CompletionRequest request = {}) {
        // A failed creation is recorded and gives the line "no stream", so the comparison in the
        // test fails too instead of reading a stream that is not there.
        auto stream = CompletionStream::create(family, std::move(request), fake(std::move(events)));
        EXPECT_TRUE(stream.has_value());
        return stream ? drain(*stream) : Lines{"no stream"};
    }
};

TEST_F(CompletionStreamTest, ReasoningBlocksCloseBeforeTheAnswerAndAtTheEnd) {
    // Deltas pass through as they arrive. The first piece without an id closes the block, which
    // repeats the joined text: "Let me " and "see." give "Let me see.".
    EXPECT_EQ(run(Qwen3_1_7B, {piece("Let me ", "r1"), piece("see.", "r1"), piece("Yes"),
                               piece(" indeed"), finished(Reason::Stop)}),
              (Lines{"delta:r1:Let me ", "delta:r1:see.", "reasoning:r1:Let me see.", "text:Yes",
                     "text: indeed", "finished:0"}));
    // Cut off while thinking: the block still closes before the finish item.
    EXPECT_EQ(run(Qwen3_1_7B, {piece("hmm", "r2"), finished(Reason::Length)}),
              (Lines{"delta:r2:hmm", "reasoning:r2:hmm", "finished:2"}));
    // A second block carries its own id.
    EXPECT_EQ(
        run(Qwen3_1_7B, {piece("a", "r1"), piece("b"), piece("c", "r3"), finished(Reason::Stop)}),
        (Lines{"delta:r1:a", "reasoning:r1:a", "text:b", "delta:r3:c", "reasoning:r3:c",
               "finished:0"}));
}

TEST_F(CompletionStreamTest, EndsWithExactlyOneErrorWhenTheInnerStreamBreaksOff) {
    // Here the events simply run out after the text, and the stream itself has to add the error.
    EXPECT_EQ(run(Llama3_2Instruct, {piece("partial")}),
              (Lines{"text:partial", "error:completion stream ended without a finish reason"}));
    // Here the inner stream reports the error itself. It must come out once and end the stream:
    // the piece "never" and the finish queued behind it do not appear.
    EXPECT_EQ(run(Llama3_2Instruct,
                  {piece("x"), fail(CompletionError(CompletionError::Kind::MissingFinishReason)),
                   piece("never"), finished(Reason::Stop)}),
              (Lines{"text:x", "error:completion stream ended without a finish reason"}));
}

TEST_F(CompletionStreamTest, ToolItemsComeFromTheDecoderInOrder) {
    CompletionRequest request;
    request.tool_config = testing::config(
        {testing::tool("lookup", "Looks up.",
                       {{"type", "object"}, {"properties", {{"a", {{"type", "integer"}}}}}})},
        ToolChoice{ToolChoice::Auto{}});
    CompletionRequest started;
    // `request` is passed by copy because the refused case below uses it again with its tools.
    auto stream = CompletionStream::create(
        Qwen3_5_4B, request,
        fake({piece("Checking.\n"), piece("<tool_call>\n<function=lookup>\n<parameter=a>\n1\n"),
              piece("</parameter>\n</function>\n</tool_call>"), finished(Reason::Stop)},
             &started));
    ASSERT_TRUE(stream.has_value());
    // The call's markup is split over two pieces yet gives three deltas, so deltas do not match
    // pieces one to one. The call follows them as a whole, and the finish is 1 although the script
    // ended with Stop, whose number is 0.
    EXPECT_EQ(drain(*stream), (Lines{"text:Checking.\n", "tool-delta", "tool-delta", "tool-delta",
                                     "call:lookup", "finished:1"}));
    // The request was readied for tool calling before it was queued.
    EXPECT_TRUE(started.parameter.has_value() && started.parameter->grammar_gbnf.has_value());

    // A family without a codec is refused before anything is queued.
    bool queued = false;
    // This starter only notes that it was called. The request still holds its tool configuration,
    // so the refusal depends on the family alone.
    const auto refused = CompletionStream::create(
        Llama3_2Instruct, request, [&](CompletionRequest) -> Result<GenerationStream> {
            queued = true;
            return GenerationStream([] { return std::optional<GenerationItem>(); });
        });
    // Stops the test here if a stream was created, since there would be no error to read below.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().error().to_string(),
              "tool calling is not supported yet: this llama.cpp model has no ToolCodec");
    EXPECT_FALSE(queued);
}

}  // namespace
}  // namespace razuvod::engine::llm
