// The default session title over the real engine and history: LLM loops on scripted models,
// a session restored from "history.db" in a temporary folder, and a page whose events the test
// reads. The session was created at 09:05 in +09:00 and the tests run in UTC, so its default
// title is recognised only when read in the offset stored with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "engine_setup/log_target.hpp"
#include "error/engine_error.hpp"
#include "facade/engine_slot.hpp"
#include "llm/scripted_models.hpp"
#include "llm/template_resolver.hpp"
#include "llm_tasks/default_session_title.hpp"
#include "log/testing/log_capture.hpp"
#include "scripted_event_sink.hpp"
#include "services/transcript_manager/transcript_manager.hpp"
#include "sqlite/connection.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_zone.hpp"
#include "transcript/history/history_state.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::llm_tasks {
namespace {

namespace fs = std::filesystem;
using engine::testing::ScriptedModels;
using engine::testing::stop;
using engine::testing::text;
using models::AIModelType;
using test_support::ok;
using transcript::HistoryState;
using Items = ScriptedModels::Items;

// The summary model asked first; Gemma4_E4B_IT is the fallback.
constexpr AIModelType PRIMARY = AIModelType::Gemma4_12B_IT;
// Every test works on this one id: the history row, the held session and the generator's argument
// all use it.
constexpr const char* SESSION = "8d5e2a4c-0000-4000-8000-000000000001";
constexpr const char* CREATED_AT = "2026-03-07T09:05:00+09:00";
// Month-day/hour:minute of CREATED_AT as it is written. The same instant in UTC reads 03-07/00:05,
// and a row further down uses that reading as a title that must not pass for the default.
constexpr const char* DEFAULT_TITLE = "03-07/09:05";
constexpr const char* HISTORY_UPDATED = "transcript-history-updated-event";

// Compared for equality with the captured log, so a change of wording in the generator has to be
// repeated here. One text serves both reasons to skip, a custom title and a missing session.
constexpr const char* SKIPPED =
    "Skipping default session title generation because a custom title is already set or the "
    "history session is missing";
constexpr const char* UPDATED = "Updated default session title from final summary";
constexpr const char* NO_TITLE = "Default session title generation produced no usable title";
constexpr const char* NO_FALLBACK =
    "Fallback summarize model sender is not available for default session title generation";

// With empty words the stream still ends by a proper stop, which makes an empty answer a different
// case from failure().
Items answer(std::string words) {
    return {text(std::move(words)), stop()};
}
// The single item is an error, so the stream breaks off with neither text nor a stop.
Items failure() {
    return {std::unexpected(ErrorStack::create(engine::EngineError::invalid_parameter("refused")))};
}

// Puts an engine with scripted models into the process-wide slot and shares one HistoryState
// between the test and the page's app. A test restores the session, queues the answers, calls
// generate() and then compares the title in memory, the title in the database, the events and the
// log. Answers have to be queued before generate(), which asks for them before it returns.
class DefaultSessionTitleTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The folder does not exist unless a test creates it, so the built-in prompts apply by
        // default.
        engine::llm::set_runtime_template_root(dir.path() / "templates");
        std::ofstream(dir.path() / "model.gguf") << "model";
        engine::RazuvodEngineOptions options;
        // The factory has to be in the options before create(), and the engine has to be in the
        // slot before add_loop(), which reaches it through the slot.
        options.llm_facade_factory = models.factory();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
        add_loop(PRIMARY);

        const fs::path transcripts = dir.path() / "transcripts";
        history = std::make_shared<HistoryState>(
            ok(engine::TranscriptManager::create(
                {.transcripts_dir = transcripts, .history_db_path = transcripts / "history.db"})),
            [](const fs::path&) -> Result<void> { return {}; });
        // The app's state and the fixture hold the same object, so what a test reads or changes
        // through `history` is what the app works with.
        page.app.state->manage(history);
    }
    // take() empties the slot for the next test, and the engine is shut down while the scripted
    // models and the folder, both members of this fixture, still exist.
    void TearDown() override {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // The loops differ only in the model type they are registered under: all of them name the same
    // file and template, and their answers come from the queue in `models`.
    void add_loop(AIModelType model) {
        engine::LLMConfig config;
        config.local().provider_config.model_path = dir.path() / "model.gguf";
        config.local().template_model_name = "scripted";
        engine::RAZUVOD_ENGINE.lock()->add_llm(model, std::move(config));
    }

    // Writes the session's history row and holds the session again, as a restored recording.
    void restore_session(std::string title) {
        engine::TranscriptHistoryEntry row;
        row.session_id = SESSION;
        row.title = std::move(title);
        // Parsing keeps the +09:00 offset together with the instant; the default title is worked
        // out from that offset.
        row.created_at = engine::parse_rfc3339(CREATED_AT).value();
        row.updated_at = row.created_at;
        const HistoryState::WriteGuard manager = history->write();
        ok(manager->history_db().insert_history(row));
        // The insert has to come first, because restoring is given nothing but the id. The guard
        // covers both steps and is let go on return, after which the helpers below can take the
        // lock again.
        ok(manager->restore_session(SESSION));
    }

    // Relies on the loop that SetUp added for PRIMARY, whose sender value() takes out. The default
    // summary carries Markdown marks, so it resembles a real one.
    Result<void> generate(std::string summary = "# 定例\n**進捗**を確認した") {
        // Taken apart from the call: the generator locks the engine slot itself.
        engine::LLMEventSender primary =
            engine::RAZUVOD_ENGINE.lock()->llm_event_sender(PRIMARY).value();
        return generate_default_session_title_from_summary_if_needed(
            page.app, SESSION, std::move(summary), std::move(primary));
    }

    // The title the history manager holds for the session.
    std::string held_title() {
        const engine::TranscriptSession* session = history->read()->get_session(SESSION);
        return session == nullptr ? "<none>" : session->title;
    }
    // The title of the session's history row.
    std::string stored_title() {
        // Kept apart from held_title() because the two can differ: a title changed only in memory,
        // or a refused write, leaves the row with its old text.
        const auto row = ok(history->write()->history_db().get_history(SESSION));
        return row ? row->title : "<none>";
    }
    std::vector<std::string> title_lines() const {
        std::vector<std::string> lines;
        for (const auto& event : events()) {
            // Other parts of the engine may log as well; without the filter their lines could
            // become the last one.
            if (event.target == setup::SETUP_LOG_TARGET) {
                lines.push_back(event.message);
            }
        }
        return lines;
    }
    std::string last_line() const {
        const std::vector<std::string> lines = title_lines();
        // back() on an empty vector is undefined, so no lines read as an empty text, which equals
        // none of the expected messages.
        return lines.empty() ? "" : lines.back();
    }
    std::size_t history_events() {
        std::size_t count = 0;
        for (const EmittedEvent& event : page.page->rest()) {
            count += event.name == HISTORY_UPDATED ? 1 : 0;
        }
        return count;
    }

    // Nine hours away from the stored offset, so that reading the time in the wrong zone shows up
    // as a different title.
    test_support::ScopedTimeZone zone{"UTC"};
    // Declared before the models, the page and the history and therefore destroyed after them: the
    // folder is still there when the database is closed.
    test_support::TempDir dir{"razuvod-default-title"};
    ScriptedModels models;
    testing::ScriptedApp page;
    std::shared_ptr<HistoryState> history;
};

// The other tests build on this: if the offset were lost on the way through the database,
// DEFAULT_TITLE would look like a custom title and the generator would skip it.
TEST_F(DefaultSessionTitleTest, RecognisesTheDefaultTitleInTheStoredOffset) {
    restore_session(DEFAULT_TITLE);
    const engine::TranscriptSession* session = history->read()->get_session(SESSION);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(engine::to_rfc3339(session->created_at), CREATED_AT);
    EXPECT_EQ(engine::default_session_title(session->created_at), DEFAULT_TITLE);
}

// One row of the generator's outcomes.
struct OutcomeRow {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    // The session's title before; none: not in the history.
    std::optional<std::string> title;
    bool fallback_loop;
    // The answers of the streams, in the order they are asked.
    std::vector<Items> answers;
    // The stored title after; none: as before.
    std::optional<std::string> new_title;
    // Streams asked for in all. It tells a skip (0) from a try of the first model alone (1) and a
    // move to the fallback (2).
    std::size_t prompts;
    std::string last_line;

    // googletest finds this by argument-dependent lookup and prints the name instead of the bytes
    // of the struct.
    friend void PrintTo(const OutcomeRow& row, std::ostream* out) { *out << row.name; }
};

class DefaultSessionTitleOutcomeTest : public DefaultSessionTitleTest,
                                       public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(DefaultSessionTitleOutcomeTest, StoresLogsAndTells) {
    const OutcomeRow& row = GetParam();
    if (row.title) {
        restore_session(*row.title);
    }
    if (row.fallback_loop) {
        add_loop(AIModelType::Gemma4_E4B_IT);
    }
    for (const Items& items : row.answers) {
        models.queue_stream(items);
    }

    // Success is expected in every row, even when both models fail: a title that could not be made
    // shows in the log and not in the result.
    ok(generate());

    const std::string expected = row.new_title.value_or(row.title.value_or("<none>"));
    EXPECT_EQ(held_title(), expected);
    EXPECT_EQ(stored_title(), expected);
    EXPECT_EQ(history_events(), row.new_title ? 1U : 0U);
    EXPECT_EQ(models.streams(), row.prompts);
    EXPECT_EQ(last_line(), row.last_line);
}

// An answer that arrives is final, even if it is empty: primary_empty_no_fallback has a fallback
// loop, yet one stream is asked. Only a failed stream leads to the fallback. Of 週次定例。進捗確認 the part
// before the full stop is kept, —予算会議— loses its dashes, and a lone 。 leaves nothing to store.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DefaultSessionTitleOutcomeTest,
    ::testing::Values(
        OutcomeRow{"session_missing", std::nullopt, true, {}, std::nullopt, 0, SKIPPED},
        OutcomeRow{"custom_title", "03-07/09:06", true, {}, std::nullopt, 0, SKIPPED},
        // The creation time read in the zone of the test, not the stored offset.
        OutcomeRow{"title_of_the_local_reading", "03-07/00:05", true, {}, std::nullopt, 0, SKIPPED},
        OutcomeRow{"primary_usable",
                   DEFAULT_TITLE,
                   true,
                   {answer("週次定例。進捗確認")},
                   "週次定例",
                   1,
                   UPDATED},
        OutcomeRow{
            "primary_unusable", DEFAULT_TITLE, true, {answer("。")}, std::nullopt, 1, NO_TITLE},
        OutcomeRow{"primary_empty_no_fallback",
                   DEFAULT_TITLE,
                   true,
                   {answer("")},
                   std::nullopt,
                   1,
                   NO_TITLE},
        OutcomeRow{"primary_fails_no_fallback_loop",
                   DEFAULT_TITLE,
                   false,
                   {failure()},
                   std::nullopt,
                   1,
                   NO_TITLE},
        OutcomeRow{"primary_fails_fallback_usable",
                   DEFAULT_TITLE,
                   true,
                   {failure(), answer("—予算会議—")},
                   "予算会議",
                   2,
                   UPDATED},
        OutcomeRow{"primary_and_fallback_fail",
                   DEFAULT_TITLE,
                   true,
                   {failure(), failure()},
                   std::nullopt,
                   2,
                   NO_TITLE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefaultSessionTitleTest, MissingFallbackLoopIsLoggedBeforeGivingUp) {
    restore_session(DEFAULT_TITLE);
    models.queue_stream(failure());

    ok(generate());

    const std::vector<std::string> lines = title_lines();
    // The sizes are unsigned: with fewer than two lines, size() - 2 would wrap round and index far
    // outside the vector.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[lines.size() - 2], NO_FALLBACK);
}

TEST_F(DefaultSessionTitleTest, AsksWithTheBuiltInPromptsAndThePlainSummary) {
    restore_session(DEFAULT_TITLE);

    // The heading mark and the asterisks must be gone from the prompt, while the line break
    // between 定例 and 進捗 stays.
    ok(generate("# 定例\n**進捗**を確認した"));

    const std::vector<engine::llm::CompletionRequest> requests = models.requests();
    ASSERT_EQ(requests.size(), 1U);
    const engine::llm::CompletionRequest& request = requests[0];
    EXPECT_EQ(request.system_prompt,
              "あなたは要約から短いタイトルを日本語で1行だけ生成するアシスタントです。"
              "余計な説明は不要です。");
    EXPECT_EQ(request.messages,
              std::vector{engine::llm::Message::user(
                  "以下の最終要約から、内容を端的に表す8〜20文字の日本語タイトルを1行で出力"
                  "してください。\n\n定例\n進捗を確認した")});
    EXPECT_FALSE(request.chat_history.has_value());
    // Fields not set here are expected at their defaults, so a further parameter set by the
    // generator has to be added to this list.
    engine::llm::LLMParameters parameters;
    parameters.temperature = 0.0F;
    parameters.repeat_penalty = 1.2F;
    parameters.restrict_han_to_cp932 = true;
    parameters.think = false;
    parameters.max_new_tokens = 64;
    EXPECT_EQ(request.parameter, parameters);
}

TEST_F(DefaultSessionTitleTest, TemplatesOfTheFallbackModelServeEveryModel) {
    // Named after the fallback model although the request below goes to PRIMARY, which is the
    // point of the test.
    const fs::path folder = dir.path() / "templates" / "model_specific" / "Gemma4_E4B_IT" / "title";
    fs::create_directories(folder);
    std::ofstream(folder / "title_from_summary_user.txt") << "要約: {{ text }}";
    // Does not compile: sent as written.
    std::ofstream(folder / "title_from_summary_system.txt") << "{% if %}題名{{ text }}";
    restore_session(DEFAULT_TITLE);

    ok(generate("**進捗**"));

    const std::vector<engine::llm::CompletionRequest> requests = models.requests();
    ASSERT_EQ(requests.size(), 1U);
    // Even {{ text }} stays unreplaced in the broken template, whereas the valid user template is
    // filled with the plain summary.
    EXPECT_EQ(requests[0].system_prompt, "{% if %}題名{{ text }}");
    EXPECT_EQ(requests[0].messages, std::vector{engine::llm::Message::user("要約: 進捗")});
}

TEST_F(DefaultSessionTitleTest, KeepsATitleTheUserSetWhileTheModelAnswered) {
    restore_session(DEFAULT_TITLE);
    models.queue_stream(answer("週次定例"));
    // Runs after the generator has found the default title and before it stores its own, so the
    // title has to be checked a second time. The hook takes the write lock, so the generator must
    // not hold the history while it waits for the model. Only the session in memory changes, which
    // is why the row keeps the default title below.
    models.on_next_stream([this] { history->write()->get_session_mut(SESSION)->title = "予算"; });

    ok(generate());

    EXPECT_EQ(held_title(), "予算");
    EXPECT_EQ(stored_title(), DEFAULT_TITLE);
    EXPECT_EQ(history_events(), 0U);
    EXPECT_EQ(last_line(), SKIPPED);
}

TEST_F(DefaultSessionTitleTest, FailedHistoryWriteIsTheErrorAndTellsNothing) {
    restore_session(DEFAULT_TITLE);
    // A second connection to the same file adds the trigger. It aborts updates of the table but
    // not inserts, so the generator's write of the title is what fails. The inner ok() checks the
    // opening, the outer one the statement.
    ok(ok(sqlite::Connection::open(dir.path() / "transcripts" / "history.db"))
           .execute_batch("CREATE TRIGGER refuse BEFORE UPDATE ON transcript_history "
                          "BEGIN SELECT RAISE(ABORT, 'history is read-only'); END;"));
    models.queue_stream(answer("週次定例"));

    const Result<void> generated = generate();

    ASSERT_FALSE(generated.has_value());
    EXPECT_NE(generated.error().debug_string().find("history is read-only"), std::string::npos)
        << generated.error().debug_string();
    // The title in memory is set before the row is written, so after the refused update the two
    // differ.
    EXPECT_EQ(held_title(), "週次定例");
    EXPECT_EQ(stored_title(), DEFAULT_TITLE);
    EXPECT_EQ(history_events(), 0U);
}

}  // namespace
}  // namespace razuvod::app::llm_tasks
