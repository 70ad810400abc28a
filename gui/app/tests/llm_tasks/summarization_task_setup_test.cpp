// The summary set-up of a recording over the real engine and session database: which loops it
// starts, what it does with the summaries an earlier run stored, and what the page and the
// title generator hear of the summaries the task makes.

#include "llm_tasks/summarization_task_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "llm_task_fixture.hpp"
#include "runtime/channel.hpp"
#include "runtime/select.hpp"

namespace razuvod::app::llm_tasks {
namespace {

using engine::testing::worker_died;
using Mode = TranscriptLlmProofreadModelMode;

// What the title generator was asked for.
struct TitleCall {
    std::string session_id;
    std::string summary;
};

class SummarizationSetupTest : public LlmTaskSetupTest {
  protected:
    void SetUp() override {
        LlmTaskSetupTest::SetUp();
        // The tests start with the summary switched on; the one about the disabled setting turns
        // it off again before set_up().
        settings.lock()->summarize_transcript = true;
    }
    void TearDown() override {
        // Comes before the base class's TearDown() so that a generator still blocked in wait() can
        // return first. A promise can be set only once, so no test may set it itself.
        title_release.set_value();
        LlmTaskSetupTest::TearDown();
    }

    Result<void> set_up() {
        return setup_summarization_task(
            context(), [calls = titles.sender, released = title_released](
                           AppHandle, std::string session_id, std::string summary,
                           engine::LLMEventSender) mutable {
                (void)calls.send(TitleCall{std::move(session_id), std::move(summary)});
                // The call is sent before this wait, so a test can receive the request while the
                // generator is still running.
                released.wait();
                return Result<void>();
            });
    }

    // Writes straight to the session through the engine's requests, past the summary loop, so the
    // entry looks like one that an earlier run left behind.
    void store_summary(double start, double end, std::string text, bool is_final = false) {
        ok(engine::make_instance_requests(*instance)->add_transcript_summary(
            engine::TranscriptSummaryV1{.summary = std::move(text),
                                        .global_start = start,
                                        .global_end = end,
                                        .is_final = is_final}));
    }
    // The stored summaries' texts, intermediate ones first, in the order the session keeps them.
    std::vector<std::string> stored_summaries() const {
        // Two lists keep the session's order within each kind, whatever way intermediate and final
        // summaries are mixed in the store.
        std::vector<std::string> intermediate, final;
        for (const engine::TranscriptSummaryV1& summary :
             ok(engine::make_instance_requests(*instance)->get_all_transcript_summaries())) {
            (summary.is_final ? final : intermediate).push_back(summary.summary);
        }
        intermediate.insert(intermediate.end(), final.begin(), final.end());
        return intermediate;
    }
    // Two stretches of text 400 s apart: the second makes the task summarise the first.
    void speak_past_the_lead() {
        speak(0.0, "first");
        speak(400.0, "second");
    }
    // The summaries the page hears until the final one, which the loop makes once finished.
    std::vector<json> summaries_until_final() {
        // Collects events and, after the first one that is not final, asks the loop to finish; it
        // then goes on until the final summary arrives, which is the last element returned.
        std::vector<json> heard;
        bool finish_asked = false;
        for (;;) {
            heard.push_back(next_event("transcript-summary-event"));
            EXPECT_EQ(heard.back().at("instanceKey"), key_json());
            if (heard.back().at("summary").at("isFinal") == true) {
                return heard;
            }
            // Finishing is asked for only after an intermediate summary was heard, so the result
            // holds one besides the final, and only once however many more follow.
            if (!finish_asked) {
                finish_asked = true;
                ok(engine::finish(
                    *engine::RAZUVOD_ENGINE.lock()->transcript_summarize_with_instance_key(key)));
            }
        }
    }

    rt::UnboundedChannel<TitleCall> titles;
    // The title generator answers once this is set.
    std::promise<void> title_release;
    // Initialised from title_release, so it must stay declared after it. It is a shared future
    // because set_up() may run several times in one test, and each generator keeps its own copy to
    // wait on.
    std::shared_future<void> title_released = title_release.get_future().share();
};

TEST_F(SummarizationSetupTest, SwitchedOffItStartsNothingAndSaysSo) {
    settings.lock()->summarize_transcript = false;

    ok(set_up());

    EXPECT_EQ(setup_lines(),
              std::vector<std::string>{"INFO SummarizeTranscript is disabled in settings"});
    EXPECT_FALSE(summarize_loop());
    EXPECT_FALSE(proofread_loop());
    // No model was started either, so the switch is checked before any loading.
    EXPECT_EQ(models.starts(), 0U);
}

// Which loops the set-up starts, on which model, with and without a proofreading mode.
struct LoopRow {
    const char* name;
    // Without a choice the set-up falls back to a default model, which runs_on names.
    std::optional<AIModelType> chosen;
    // No value and Mode::disabled() are different cases: only the missing mode makes the set-up
    // start proofreading by itself.
    std::optional<Mode> mode;
    AIModelType runs_on;
    bool proofreads;

    friend void PrintTo(const LoopRow& row, std::ostream* out) { *out << row.name; }
};

class SummaryLoopTest : public SummarizationSetupTest,
                        public ::testing::WithParamInterface<LoopRow> {};

TEST_P(SummaryLoopTest, StartsTheSummaryLoopAndProofreadsOnItsModelOnlyWithoutAMode) {
    const LoopRow& row = GetParam();
    {
        // The guard lives only in this block, so the settings are unlocked again before set_up()
        // works with them.
        const auto locked = settings.lock();
        locked->summarize_transcript_model = row.chosen;
        locked->llm_proofread_transcript_model_mode = row.mode;
    }

    ok(set_up());

    // The order matters, as the whole list is compared: the summary loop reports first, then the
    // glossary status and the proofreading loop when there is one.
    std::vector<std::string> expected = {
        "INFO Transcript summarize task has been started successfully"};
    if (row.proofreads) {
        expected.push_back("INFO Glossary database status: false");
        expected.push_back(
            "INFO Transcript proofread task has been started successfully (compat mode)");
    }
    EXPECT_EQ(setup_lines(), expected);
    EXPECT_TRUE(summarize_loop());
    EXPECT_EQ(proofread_loop(), row.proofreads);
    // One start even when both loops run, because proofreading shares the summary's model.
    EXPECT_EQ(models.starts(), 1U);
    // Asking to stop each loop model shows which one is held: the row's model must refuse as still
    // in use, and the others must never have been running.
    for (const AIModelType model : LOOP_MODELS) {
        EXPECT_EQ(stop_if_unused(model), model == row.runs_on ? LLMStopOutcome::StillInUse
                                                              : LLMStopOutcome::AlreadyStopped)
            << models::ai_model_type_name(model);
    }
}

// The last two rows differ only in the mode: with Mode::disabled() the 12B model still runs the
// summary loop, but proofreads is false.
INSTANTIATE_TEST_SUITE_P(
    Rows, SummaryLoopTest,
    ::testing::Values(LoopRow{"default_model_without_mode", std::nullopt, std::nullopt,
                              AIModelType::Gemma4_E4B_IT, true},
                      LoopRow{"chosen_model_without_mode", AIModelType::Gemma4_12B_IT, std::nullopt,
                              AIModelType::Gemma4_12B_IT, true},
                      LoopRow{"with_a_mode", AIModelType::Gemma4_12B_IT, Mode::disabled(),
                              AIModelType::Gemma4_12B_IT, false}),
    [](const ::testing::TestParamInfo<LoopRow>& info) { return info.param.name; });

TEST_F(SummarizationSetupTest, AModelWithoutALoopFailsBeforeAnyLoopIsAsked) {
    // This model exists as a type but has no loop to send work to, so the lookup of its sender
    // fails.
    settings.lock()->summarize_transcript_model = AIModelType::LLMQwen3_1_7B;

    const Result<void> done = set_up();

    ASSERT_FALSE(done.has_value());
    // The kind marks the error as one to be shown to the user, beyond the line in the log.
    EXPECT_EQ(downcast<Error>(done.error().error())->kind(), Error::Kind::DisplayToUser);
    EXPECT_NE(done.error().to_string().find("LLM sender not found"), std::string::npos);
    EXPECT_EQ(setup_lines(),
              std::vector<std::string>{"ERROR LLM sender not found for LLMQwen3_1_7B"});
    // The failure must come before any side effect: no model started and neither loop running.
    EXPECT_EQ(models.starts(), 0U);
    EXPECT_FALSE(summarize_loop());
    EXPECT_FALSE(proofread_loop());
}

// The stored summaries a restarted recording resumes from, or deletes when they no longer fit
// its transcript; the check itself is the engine's, shown here as the set-up runs it.
TEST_F(SummarizationSetupTest, StoredSummariesAreKeptWhenTheyFitAndOnlyTheFinalOneOtherwise) {
    struct Case {
        const char* name;
        // Where the transcript ends; its last text is spoken from one second before this.
        double last_end;
        // Where the first stored summary ends; the second one always covers 60.0 to 120.0.
        double first_end;
        bool kept;
    };
    // The stored summaries end at 120.0. A transcript ending at 120.0004 is 0.4 ms away and they
    // are kept; at 120.01 it is 10 ms away and they are dropped. In the third case the ends agree,
    // but the first summary runs to 70.0 while the second starts at 60.0.
    const std::vector<Case> cases = {
        {"ends within a millisecond of the transcript", 120.0004, 60.0, true},
        {"ends further off", 120.01, 60.0, false},
        {"overlapping", 120.0, 70.0, false},
    };
    const std::string discarding =
        "Discarding inconsistent cached intermediate summaries before LLM post-processing "
        "restart";
    settings.lock()->llm_proofread_transcript_model_mode = Mode::disabled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A database of its own for each case, so summaries stored by one case are not found by
        // the next.
        open_instance(std::string(c.name) + ".db");
        speak(59.0, "one");
        speak(c.last_end - 1.0, "two");
        store_summary(0.0, c.first_end, "x");
        store_summary(60.0, 120.0, "y");
        store_summary(0.0, 120.0, "final", /*is_final=*/true);
        // The recorded log grows over all cases, so the search below starts here; otherwise the
        // second case's message would be found again in the third.
        const std::size_t logged_before = events().size();

        ok(set_up());

        // The final summary stays in either case; only the intermediate ones depend on the check.
        const std::vector<std::string> left = c.kept ? std::vector<std::string>{"x", "y", "final"}
                                                     : std::vector<std::string>{"final"};
        EXPECT_EQ(stored_summaries(), left);
        const auto logged = events();
        EXPECT_EQ(
            std::any_of(logged.begin() + static_cast<std::ptrdiff_t>(logged_before), logged.end(),
                        [&](const auto& event) { return event.message == discarding; }),
            !c.kept);
    }
}

TEST_F(SummarizationSetupTest, EverySummaryReachesThePageAndTheFinalOneStartsTheTitle) {
    settings.lock()->llm_proofread_transcript_model_mode = Mode::disabled();
    ok(set_up());
    // The sender is fetched while the loop is running and kept, because the test waits on its
    // closing after the loop was told to finish.
    const engine::TranscriptBackgroundEventSender<engine::TranscriptSummarizeKey> summary_loop =
        *engine::RAZUVOD_ENGINE.lock()->transcript_summarize_with_instance_key(key);
    speak_past_the_lead();

    const std::vector<json> heard = summaries_until_final();

    // One intermediate summary and the final one at least; without this the loop below could pass
    // without checking anything.
    ASSERT_GE(heard.size(), 2U);
    for (std::size_t i = 0; i + 1 < heard.size(); ++i) {
        EXPECT_EQ(heard[i].at("summary").at("isFinal"), false);
    }
    // One title request, for the final summary only.
    const TitleCall call = titles.receiver.recv().value();
    EXPECT_EQ(call.session_id, *session_id);
    EXPECT_EQ(call.summary, heard.back().at("summary").at("summary").get<std::string>());
    // The channel is unbounded and nothing else reads it, so a request made for an intermediate
    // summary would still be waiting here.
    EXPECT_FALSE(titles.receiver.try_recv().has_value());
    // The summary loop has ended; the title generation still keeps the model.
    (void)rt::select_biased({summary_loop.when_closed()});
    // The generator is still blocked in released.wait(), so the model has a user although the loop
    // that started it is gone.
    EXPECT_EQ(stop_if_unused(AIModelType::Gemma4_E4B_IT), LLMStopOutcome::StillInUse);
}

TEST_F(SummarizationSetupTest, WithoutAHistorySessionNoTitleIsAsked) {
    settings.lock()->llm_proofread_transcript_model_mode = Mode::disabled();
    // The session is cleared before set_up() takes its context, so the task knows of no history
    // entry to give a title to.
    session_id = std::nullopt;
    ok(set_up());
    speak_past_the_lead();

    const std::vector<json> heard = summaries_until_final();

    // The final summary still reaches the page; only the title request is left out.
    EXPECT_EQ(heard.back().at("summary").at("isFinal"), true);
    EXPECT_FALSE(titles.receiver.try_recv().has_value());
}

TEST_F(SummarizationSetupTest, ASummaryTaskThatGivesUpReportsItOnce) {
    {
        const auto locked = settings.lock();
        locked->summarize_transcript_model = AIModelType::Gemma4_12B_IT;
        locked->llm_proofread_transcript_model_mode = Mode::disabled();
    }
    ok(set_up());
    // Both failures are queued before any text is spoken, since the speech is what makes the task
    // ask the model for a summary.
    models.queue_stream({std::unexpected(worker_died())});
    models.queue_stream({std::unexpected(worker_died())});
    speak_past_the_lead();

    const json failure = next_event("transcript-llm-failure-event");
    EXPECT_EQ(failure.at("instanceKey"), key_json());
    EXPECT_EQ(failure.at("failedTask"), "Summarize");
    // The event names the model chosen in the settings above, which is not the default one.
    EXPECT_EQ(failure.at("model"), "Gemma4_12B_IT");
    EXPECT_TRUE(failure.contains("error"));

    // Nothing more: a marker sent through the engine's collector is the next event.
    engine::RazuvodEngineErrorCollector::static_collect(ErrorStack::create(Error::other("marker")));
    // Checking by order needs no waiting time: a second failure report would have been emitted
    // before the marker and would turn up here instead.
    const EmittedEvent after = page.page->next();
    EXPECT_EQ(after.name, "engine-error-event");
    EXPECT_NE(after.payload_json.find("marker"), std::string::npos) << after.payload_json;
}

}  // namespace
}  // namespace razuvod::app::llm_tasks
