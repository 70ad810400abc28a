/*
 * Checks which streams of choices the prompt task turns into an answer and which into an error.
 * Small builders make the stream items, a ScriptedLLM with no queued answers replays them, and its
 * items_read shows how far the task pulled. Text pieces are joined until a Stop finish, other
 * endings give a CompletionError whose kind is compared, and errors of the stream itself must come
 * through unchanged.
 */
#include "llm/tasks/prompt_task.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "llm/completion_error.hpp"
#include "scripted_llm.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

using Kind = CompletionError::Kind;
using Finish = CompletionFinishReason;

StreamingChoice text(std::string piece) {
    return {StreamingChoice::Text{std::move(piece)}};
}
StreamingChoice finished(Finish reason) {
    return {StreamingChoice::Finished{reason}};
}
StreamingChoice reasoning_delta(std::string piece) {
    return {StreamingChoice::ReasoningDelta{"r1", std::move(piece)}};
}

StreamingChoice tool_call() {
    return {StreamingChoice::ToolCall{
        from_json_text<ToolCall>(R"({"id":"c1","name":"lookup","arguments":{}})").value()}};
}

TEST(PromptTask, GathersTheAnswerTextUntilTheFirstFinish) {
    struct Case {
        const char* name;
        std::vector<Result<StreamingChoice>> items;
        std::string answer;
        // Items pulled, the finish included. For text after the finish it is 2 of 3, so nothing
        // behind the first finish is read.
        std::size_t read;
    };
    // Reasoning alone is a success with an empty answer, not an error.
    const std::vector<Case> cases = {
        {"texts kept exactly", {text(" a"), text("b \n"), finished(Finish::Stop)}, " ab \n", 3},
        {"reasoning alone",
         {reasoning_delta("hm"), StreamingChoice{StreamingChoice::Reasoning{"r1", "hm"}},
          finished(Finish::Stop)},
         "",
         3},
        {"pieces that are no answer",
         {text("a"), reasoning_delta("hm"),
          StreamingChoice{StreamingChoice::ToolCallDelta{0, "lookup", "{"}}, text("b"),
          finished(Finish::Stop)},
         "ab",
         5},
        {"text after the finish", {text("a"), finished(Finish::Stop), text("b")}, "a", 2},
    };
    for (const Case& c : cases) {
        testing::ScriptedLLM llm;
        // With `answers` left empty, stream_prompt falls through to these items.
        llm.items = c.items;
        auto answer = prompt(llm, CompletionRequest{});
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.answer) << c.name;
        EXPECT_EQ(llm.items_read, c.read) << c.name;
    }
}

TEST(PromptTask, RefusesAnythingButANormalEnd) {
    struct Case {
        const char* name;
        std::vector<Result<StreamingChoice>> items;
        Kind kind;
    };
    // A complete tool call is refused even though a normal Stop finish follows it, while the mere
    // ToolCallDelta of the test above is skipped.
    const std::vector<Case> cases = {
        {"a complete tool call",
         {text("a"), tool_call(), finished(Finish::Stop)},
         Kind::ToolCallRequiresLoop},
        {"a tool-call finish", {text("a"), finished(Finish::ToolCall)}, Kind::ToolCallRequiresLoop},
        {"a length finish", {text("a"), finished(Finish::Length)}, Kind::LengthLimit},
        {"no finish", {text("a")}, Kind::MissingFinishReason},
        {"nothing at all", {}, Kind::MissingFinishReason},
    };
    for (const Case& c : cases) {
        testing::ScriptedLLM llm;
        llm.items = c.items;
        auto answer = prompt(llm, CompletionRequest{});
        ASSERT_FALSE(answer) << c.name;
        const auto* error = downcast<CompletionError>(answer.error().error());
        // The downcast gives null for another error type, so this must stop the test before kind()
        // is read.
        ASSERT_NE(error, nullptr) << c.name << ": " << answer.error();
        EXPECT_EQ(error->kind(), c.kind) << c.name;
    }
}

TEST(PromptTask, PassesOnTheStreamsErrors) {
    testing::ScriptedLLM failing_start;
    // This error is returned before a stream exists, so no item is involved.
    failing_start.start_error = ErrorStack::create(EngineError::not_available("LLM"));
    auto refused = prompt(failing_start, CompletionRequest{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error().to_string(), "Not available LLM");

    testing::ScriptedLLM failing_item;
    // The error sits between a text and a Stop finish: the gathered "a" is given up and reading
    // ends at the error, 2 items of 3.
    failing_item.items = {text("a"), fail(EngineError::llm_recovery_required()),
                          finished(Finish::Stop)};
    auto lost = prompt(failing_item, CompletionRequest{});
    ASSERT_FALSE(lost);
    const auto* error = downcast<EngineError>(lost.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), EngineError::Kind::LLMRecoveryRequired);
    EXPECT_EQ(failing_item.items_read, 2U);
}

}  // namespace
}  // namespace razuvod::engine::llm::tasks
