// The front-end's LLM commands over the real engine, whose LLM loops start scripted models.

#include "llm/llm_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "error/error.hpp"
#include "host/headless_host.hpp"
#include "llm_fixture.hpp"
#include "runtime/select.hpp"
#include "testing/ok.hpp"

namespace razuvod::app::llm::testing {
namespace {

using commands::Unit;
using engine::LLMStopOutcome;
using engine::llm::CompletionFinishReason;
using engine::llm::StreamingChoice;
using engine::testing::text;
using test_support::ok;
namespace bodies = commands::bodies;

constexpr AIModelType MODEL = AIModelType::Gemma4_E4B_IT;
constexpr AIModelType OTHER_MODEL = AIModelType::LLMQwen3_1_7B;
// A model whose loop a test closes to new requests.
constexpr AIModelType REFUSING_MODEL = AIModelType::LLMQwen3_4BInstruct2507;
// A speech model: no LLM loop is registered for it.
constexpr AIModelType WITHOUT_LOOP = AIModelType::TranscribeLightWeightJa;

Result<StreamingChoice> finished(CompletionFinishReason reason) {
    return StreamingChoice{StreamingChoice::Finished{reason}};
}

// What the page is told of a stream whose finish check failed: the check's own error, with
// its text.
std::pair<std::string, std::string> other(std::string text) {
    return {"Other", std::move(text)};
}

ErrorStack broken(std::string what) {
    return ErrorStack::create(Error::display_to_user(std::move(what)));
}

class LLMCommandTest : public LlmAppTest {
  public:
    void SetUp() override {
        LlmAppTest::SetUp();
        install_models();
        ok(init_llm());
    }

    CommandResult<std::string> prompt(AIModelType kind = MODEL) {
        return bodies::llm_prompt_frontend(senders(), leases(), "hello", std::nullopt, kind);
    }
    CommandResult<Unit> stream(std::string key, AIModelType kind = MODEL) {
        return bodies::llm_stream_prompt_frontend(senders(), leases(), "hello", "Be brief.", kind,
                                                  std::move(key), app());
    }
    CommandResult<Unit> stop(AIModelType kind = MODEL) {
        return bodies::llm_stop_frontend(senders(), leases(), kind);
    }
    CommandResult<LLMStopOutcome> stop_if_unused(AIModelType kind = MODEL) {
        return bodies::llm_stop_if_unused_frontend(senders(), leases(), kind);
    }
    CommandResult<Unit> recover(AIModelType kind = MODEL) {
        return bodies::llm_recover_frontend(senders(), leases(), kind);
    }

    // The stream events delivered up to and including the stream's end or error event; the
    // loops' state events in between are passed over.
    std::vector<EmittedEvent> stream_events() {
        std::vector<EmittedEvent> events;
        for (;;) {
            EmittedEvent event = page.page->next();
            if (!event.name.starts_with("llm-stream")) {
                continue;
            }
            events.push_back(std::move(event));
            if (events.back().name != "llm-stream-event") {
                return events;
            }
        }
    }

    // Loads the model without anyone holding a lease on its loop.
    void start_unheld(AIModelType kind = MODEL) { ok(engine::start(engine_sender(kind))); }
};

void expect_error(const CommandError& error, Error::Kind kind, const std::string& message) {
    EXPECT_EQ(error.error().kind(), kind);
    EXPECT_EQ(error.message(), message);
}

TEST_F(LLMCommandTest, APromptAnswersTheWholeTextAndHoldsItsModel) {
    EXPECT_FALSE(held(MODEL));
    EXPECT_EQ(prompt().value(), "ok");
    EXPECT_TRUE(held(MODEL));
    EXPECT_FALSE(held(OTHER_MODEL));
    EXPECT_EQ(bodies::llm_get_default_summarize_model(), MODEL);
}

TEST_F(LLMCommandTest, ThePromptIsOneUserMessageWithTheSystemPromptWhenOneIsGiven) {
    // Through the command table, so the arguments are decoded as the page sends them.
    HeadlessHost host(commands::command_table());
    manage_llm_maps(host.state());
    const std::vector<std::pair<std::string, std::optional<std::string>>> calls = {
        {R"({"message":"hello","model":"Gemma4_E4B_IT"})", std::nullopt},
        {R"({"message":"hello","systemPrompt":null,"model":"Gemma4_E4B_IT"})", std::nullopt},
        {R"({"message":"hello","systemPrompt":"Be brief.","model":"Gemma4_E4B_IT"})", "Be brief."},
    };
    for (const auto& [payload, system_prompt] : calls) {
        const Answer answer = app::testing::call(host, "llm_prompt_frontend", payload);
        EXPECT_TRUE(answer.resolved) << payload << ": " << answer.json;
        EXPECT_EQ(answer.json, R"("ok")") << payload;
    }
    const std::vector<engine::llm::CompletionRequest> requests = models.requests();
    ASSERT_EQ(requests.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].first);
        const engine::llm::CompletionRequest& request = requests[i];
        ASSERT_TRUE(request.chat_history.has_value());
        EXPECT_EQ(request.chat_history->messages, std::vector{engine::llm::Message::user("hello")});
        EXPECT_TRUE(request.messages.empty());
        EXPECT_EQ(request.system_prompt, calls[i].second);
        EXPECT_FALSE(request.parameter.has_value());
        EXPECT_FALSE(request.assistant_prefix.has_value());
        EXPECT_FALSE(request.tool_config.has_value());
    }
}

TEST_F(LLMCommandTest, ALaterPromptUsesTheHeldSenderWithoutTheEngine) {
    EXPECT_EQ(prompt().value(), "ok");
    std::optional<engine::RazuvodEngine> engine = engine::RAZUVOD_ENGINE.take();
    const CommandResult<std::string> again = prompt();
    engine::RAZUVOD_ENGINE.store(std::move(*engine));
    EXPECT_EQ(again.value(), "ok");
    EXPECT_EQ(models.starts(), 1u);
}

TEST_F(LLMCommandTest, PromptsFailWithoutAnEngineOrALoopAndHoldNothing) {
    expect_error(prompt(WITHOUT_LOOP).error(), Error::Kind::NotInitialized, "Not initialized: LLM");
    expect_error(stream("k", WITHOUT_LOOP).error(), Error::Kind::NotInitialized,
                 "Not initialized: LLM");
    EXPECT_FALSE(held(WITHOUT_LOOP));
    // A loop that takes no more requests refuses the lease: nothing is held.
    ok(engine::finish(engine_sender(REFUSING_MODEL)));
    // The loop answers Finish before its queue closes; a request sent in between would be
    // dropped unanswered rather than refused.
    rt::select_biased({engine_sender(REFUSING_MODEL).when_closed()});
    expect_error(prompt(REFUSING_MODEL).error(), Error::Kind::Engine, "Not available LLM");
    EXPECT_FALSE(held(REFUSING_MODEL));
    clear_maps();
    std::optional<engine::RazuvodEngine> engine = engine::RAZUVOD_ENGINE.take();
    expect_error(prompt().error(), Error::Kind::EngineNotInitialized,
                 "Engine has not been initialized yet");
    expect_error(stream("k").error(), Error::Kind::EngineNotInitialized,
                 "Engine has not been initialized yet");
    engine::RAZUVOD_ENGINE.store(std::move(*engine));
    EXPECT_FALSE(held(MODEL));
}

TEST_F(LLMCommandTest, EachStreamEndsWithExactlyOneEndOrErrorEvent) {
    using Items = engine::testing::ScriptedModels::Items;
    const Result<StreamingChoice> thinking =
        StreamingChoice{StreamingChoice::ReasoningDelta{std::nullopt, "hmm"}};
    const Result<StreamingChoice> thought =
        StreamingChoice{StreamingChoice::Reasoning{std::nullopt, "hmm"}};
    struct Case {
        const char* name;
        std::string key;
        Items items;
        std::vector<std::string> texts;
        // The error event's type and message; none for an end event.
        std::optional<std::pair<std::string, std::string>> error;
        AIModelType kind = MODEL;
        // Runs before the stream command.
        std::function<void(LLMCommandTest&)> before = {};
        // The command's error kind and message; none when it answers null.
        std::optional<std::pair<Error::Kind, std::string>> refused = std::nullopt;
    };
    const std::vector<Case> cases = {
        // Thinking never reaches the page, nor anything after the finish item.
        {"stop",
         "",
         {text("a"), thinking, thought, text("b"), finished(CompletionFinishReason::Stop),
          text("late")},
         {"a", "b"},
         std::nullopt},
        {"length",
         "k1",
         {text("a"), finished(CompletionFinishReason::Length)},
         {"a"},
         other("completion stopped because it reached a length limit")},
        {"tool call",
         "k2",
         {finished(CompletionFinishReason::ToolCall)},
         {},
         other("tool call received by an API without a tool loop")},
        {"no finish",
         "k3",
         {text("a")},
         {"a"},
         other("completion stream ended without a finish reason")},
        {"error item",
         "k4",
         {text("a"), std::unexpected(broken("lost")), text("b")},
         {"a"},
         std::pair<std::string, std::string>{"DisplayToUser", "Error: lost"}},
        // The loop no longer takes requests once the model is held: the request is refused
        // before the loop sees it, and the channel closes without any item.
        {"refused before the loop takes it",
         "k5",
         {},
         {},
         other("completion stream ended without a finish reason"),
         REFUSING_MODEL,
         [](LLMCommandTest& t) {
             EXPECT_EQ(t.prompt(REFUSING_MODEL).value(), "ok");
             ok(engine::finish(t.engine_sender(REFUSING_MODEL)));
             // The loop answers Finish before its queue closes; a request sent in between
             // would be dropped unanswered rather than refused.
             rt::select_biased({t.engine_sender(REFUSING_MODEL).when_closed()});
         },
         std::pair{Error::Kind::Engine, std::string("Not available LLM")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            c.before(*this);
        }
        if (!c.items.empty()) {
            models.queue_stream(c.items);
        }
        const CommandResult<Unit> answered = stream(c.key, c.kind);
        if (c.refused) {
            ASSERT_FALSE(answered.has_value());
            expect_error(answered.error(), c.refused->first, c.refused->second);
        } else {
            EXPECT_TRUE(answered.has_value());
        }
        std::vector<EmittedEvent> expected;
        for (const std::string& piece : c.texts) {
            expected.push_back({"llm-stream-event",
                                R"({"streamKey":")" + c.key + R"(","choice":")" + piece + "\"}"});
        }
        const std::vector<EmittedEvent> events = stream_events();
        ASSERT_EQ(events.size(), expected.size() + 1);
        EXPECT_EQ(std::vector(events.begin(), events.end() - 1), expected);
        if (c.error) {
            EXPECT_EQ(events.back().name, "llm-stream-error-event");
            EXPECT_TRUE(events.back().payload_json.starts_with(R"({"streamKey":")" + c.key + "\""));
            EXPECT_NE(events.back().payload_json.find(R"("type":")" + c.error->first + "\""),
                      std::string::npos)
                << events.back().payload_json;
            EXPECT_NE(events.back().payload_json.find(R"("message":")" + c.error->second + "\""),
                      std::string::npos)
                << events.back().payload_json;
        } else {
            EXPECT_EQ(events.back(),
                      (EmittedEvent{"llm-stream-end-event", R"({"streamKey":")" + c.key + "\"}"}));
        }
    }
}

TEST_F(LLMCommandTest, AStreamRequestThatFailsFailsTheCommandAndEndsTheStreamWithoutAFinish) {
    models.fail_next_start(broken("cannot load"));
    expect_error(stream("k", OTHER_MODEL).error(), Error::Kind::DisplayToUser,
                 "Error: cannot load");
    const std::vector<EmittedEvent> events = stream_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "llm-stream-error-event");
    EXPECT_NE(
        events[0].payload_json.find(
            R"("type":"Other","details":"completion stream ended without a finish reason","message":"completion stream ended without a finish reason")"),
        std::string::npos)
        << events[0].payload_json;
    // The hold was taken before the request.
    EXPECT_TRUE(held(OTHER_MODEL));
}

TEST_F(LLMCommandTest, StopEndsTheHoldAndStopsTheModelEvenWhenTheFrontEndNeverUsedIt) {
    EXPECT_EQ(prompt().value(), "ok");
    EXPECT_TRUE(stop().has_value());
    EXPECT_FALSE(held(MODEL));
    EXPECT_EQ(models.closes(), 1u);

    start_unheld(OTHER_MODEL);
    EXPECT_TRUE(stop(OTHER_MODEL).has_value());
    EXPECT_EQ(models.closes(), 2u);
    EXPECT_FALSE(held(OTHER_MODEL));
}

TEST_F(LLMCommandTest, AStopTheLoopRefusesStillEndsTheHold) {
    EXPECT_EQ(prompt().value(), "ok");
    // Another holder keeps the model loaded, so the stop request is the one that closes it.
    std::optional<engine::TaskAssigner> other_holder =
        ok(engine::get_task_assigner(engine_sender(MODEL)));
    models.fail_next_close(broken("close failed"));
    expect_error(stop().error(), Error::Kind::DisplayToUser, "Error: close failed");
    EXPECT_FALSE(held(MODEL));
}

TEST_F(LLMCommandTest, StopIfUnusedAnswersAndLeavesTheHoldByOutcome) {
    struct Case {
        const char* name;
        // Loads the model, or not, and may keep a lease of another holder.
        std::function<std::optional<engine::TaskAssigner>(LLMCommandTest&)> before;
        LLMStopOutcome outcome;
        bool held_after;
    };
    const std::vector<Case> cases = {
        // The application's own lease was the last: dropping it already closed the model.
        {"used by the front-end alone",
         [](LLMCommandTest& t) -> std::optional<engine::TaskAssigner> {
             EXPECT_EQ(t.prompt().value(), "ok");
             return std::nullopt;
         },
         LLMStopOutcome::AlreadyStopped, false},
        {"also held by a recording task",
         [](LLMCommandTest& t) -> std::optional<engine::TaskAssigner> {
             EXPECT_EQ(t.prompt().value(), "ok");
             return ok(engine::get_task_assigner(t.engine_sender(MODEL)));
         },
         LLMStopOutcome::StillInUse, true},
        {"loaded while nobody held it",
         [](LLMCommandTest& t) -> std::optional<engine::TaskAssigner> {
             t.start_unheld();
             return std::nullopt;
         },
         LLMStopOutcome::Stopped, false},
        {"never loaded", [](LLMCommandTest&) { return std::optional<engine::TaskAssigner>(); },
         LLMStopOutcome::AlreadyStopped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<engine::TaskAssigner> other_holder = c.before(*this);
        EXPECT_EQ(stop_if_unused().value(), c.outcome);
        EXPECT_EQ(held(MODEL), c.held_after);
        // Back to a stopped model that nobody holds.
        other_holder.reset();
        clear_maps();
        ok(engine::stop(engine_sender(MODEL)));
    }
}

TEST_F(LLMCommandTest, AFailedStopIfUnusedLeavesTheModelUnheldUntilTheNextPrompt) {
    start_unheld();
    models.fail_next_close(broken("close failed"));
    expect_error(stop_if_unused().error(), Error::Kind::DisplayToUser, "Error: close failed");
    EXPECT_FALSE(held(MODEL));
    EXPECT_EQ(prompt().value(), "ok");
    EXPECT_TRUE(held(MODEL));
}

TEST_F(LLMCommandTest, RecoverHoldsTheModelAndAnswersTheLoopsAnswer) {
    // Not held yet: the hold is taken, also when the recovery then fails.
    models.fail_next_start(broken("cannot load"));
    expect_error(recover().error(), Error::Kind::DisplayToUser, "Error: cannot load");
    EXPECT_TRUE(held(MODEL));
    // A healthy model is recovered all the same, and the held lease is kept.
    EXPECT_TRUE(recover().has_value());
    EXPECT_TRUE(held(MODEL));
    EXPECT_EQ(prompt().value(), "ok");
}

TEST_F(LLMCommandTest, WithoutAnEngineStopsAnswerNothingToStopAndRecoverFails) {
    expect_error(recover(WITHOUT_LOOP).error(), Error::Kind::NotInitialized,
                 "Not initialized: LLM");
    EXPECT_EQ(stop_if_unused(WITHOUT_LOOP).value(), LLMStopOutcome::AlreadyStopped);
    TearDown();
    EXPECT_TRUE(stop().has_value());
    EXPECT_EQ(stop_if_unused().value(), LLMStopOutcome::AlreadyStopped);
    expect_error(recover().error(), Error::Kind::NotInitialized, "Not initialized: LLM");
}

}  // namespace
}  // namespace razuvod::app::llm::testing
