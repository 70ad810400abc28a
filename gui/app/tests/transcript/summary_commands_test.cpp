// The summary commands over a real history, real session databases and the real engine, with
// the summary task's regeneration and the title generator scripted.

#include "transcript/instance/summary_commands.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collected_errors.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "history_fixture.hpp"
#include "json/tree.hpp"
#include "settings/managed_settings.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::transcript {
namespace {

using test_support::ok;

const std::string SUMMARY_EVENT = "transcript-summary-event";
const std::string HISTORY_EVENT = "transcript-history-updated-event";

// What the scripted regeneration and title generator saw, and what they answer.
struct Script {
    // Each value drives a different path in the commands: a summary is sent as an event, a success
    // without a value sends no summary event, and an error rejects the command.
    enum class Outcome { Summary, Nothing, Failure };

    // The key is kept so that a test can ask after the command whether that instance is still open
    // in the engine.
    struct Call {
        engine::SummarySaveDirectory save_directory;
        engine::TranscriptInstanceKey instance;
        std::optional<std::string> history_session_id;
    };
    struct Title {
        std::string session_id;
        std::string summary;
    };

    // Held by both callbacks while they read the settings and append records. The test bodies
    // touch the fields without it, before a command starts or after it has answered.
    std::mutex mutex;
    Outcome outcome = Outcome::Summary;
    bool title_fails = false;
    std::vector<Call> calls;
    std::vector<Title> titles;

    // `self` must own this very object. The lambdas capture the shared pointer instead of `this`,
    // so the script lives as long as the services that the host state holds.
    SummaryRegenerationServices services(const std::shared_ptr<Script>& self) {
        return SummaryRegenerationServices{
            .regenerate_final_summary =
                [self](engine::SummarySaveDirectory folder, engine::LLMEventSender,
                       const engine::TranscriptInstanceEventSender& instance)
                -> Result<std::optional<engine::TranscriptSummaryV1>> {
                // Read from the instance itself, so the record proves that the session id was
                // already set on it when regeneration began.
                const std::optional<std::string> session = ok(engine::history_session_id(instance));
                std::lock_guard lock(self->mutex);
                // Recorded before the outcome is chosen, so runs that return nothing or fail are
                // counted too.
                self->calls.push_back({std::move(folder), instance.data().key, session});
                switch (self->outcome) {
                    case Outcome::Nothing:
                        return std::nullopt;
                    case Outcome::Failure:
                        return fail(Error::other("the model failed"));
                    default:
                        // These values must agree with SUMMARY_JSON below. The two global times
                        // are left at their defaults and appear there as 0.0.
                        return engine::TranscriptSummaryV1{
                            .id = 7, .time = 1000, .summary = "# 要約", .is_final = true};
                }
            },
            .generate_title = [self](AppHandle, std::string session_id, std::string summary,
                                     engine::LLMEventSender) -> Result<void> {
                std::lock_guard lock(self->mutex);
                // Recorded before the failure check, so a title that fails still counts as an
                // attempt.
                self->titles.push_back({std::move(session_id), std::move(summary)});
                if (self->title_fails) {
                    return fail(Error::other("no title"));
                }
                return {};
            }};
    }
};

class SummaryCommands : public HistoryCommandsFixture {
  protected:
    void SetUp() override {
        HistoryCommandsFixture::SetUp();
        // The last test relies on the engine being usable only while this object exists, so it has
        // to be in place before a test adds models or instances.
        collected.emplace();
        host.state().manage(std::make_shared<ManagedSettings>());
        // The regenerate commands take their services from the host state, so the scripted ones
        // must be managed there before a command is called.
        host.state().manage(
            std::make_shared<SummaryRegenerationServices>(script->services(script)));
    }
    // Resetting an empty optional does nothing, so a test may already have ended the collection
    // itself.
    void TearDown() override { collected.reset(); }

    HistoryState& history() { return *host.state().get<HistoryState>(); }

    // The default summary model's loop; it never starts a model here.
    static void add_summary_model() {
        engine::RAZUVOD_ENGINE.lock()->add_llm(models::AIModelType::Gemma4_E4B_IT, {});
    }

    // A finished session "id" whose row names its database; the file is made when `create`.
    fs::path past_session(const std::string& id, bool create = true) {
        const fs::path data = dir.path() / (id + ".db");
        if (create) {
            // The created instance is a temporary that is dropped at the end of this statement.
            // Only the file remains, and the engine holds no instance for it.
            ok(engine::TranscriptInstance::create(data));
        }
        engine::TranscriptHistoryEntry row = entry(id, utc(2026, 3, 1, 10));
        row.data_file_path = data.string();
        // The creation time doubles as the end time; that it is set at all is what marks the
        // session as finished.
        row.finished_at = row.created_at;
        insert(row);
        return data;
    }

    // A loaded instance "{name}.db" of history session `session_id` with the live folder.
    json::Tree loaded_instance(const std::string& name, std::optional<std::string> session_id,
                               std::optional<fs::path> live = std::nullopt) {
        engine::TranscriptInstance instance =
            ok(engine::TranscriptInstance::create(dir.path() / (name + ".db")));
        // The session id and the folder are set before the instance is moved into the engine,
        // because afterwards the test holds only its key.
        instance.set_history_session_id(std::move(session_id));
        instance.set_user_data_save_directory(std::move(live));
        const engine::TranscriptInstanceKey key =
            ok(engine::RAZUVOD_ENGINE.lock()->add_transcript_instance(std::move(instance)));
        return key_json(key);
    }
    // The same shape serves as the `key` argument of the commands and as `instanceKey` in the
    // summary event.
    static json::Tree key_json(engine::TranscriptInstanceKey key) {
        return {{"idx", key.data.idx}, {"version", key.data.version}};
    }
    static bool is_open(engine::TranscriptInstanceKey key) {
        return engine::RAZUVOD_ENGINE.lock()->transcript_instance(key).has_value();
    }

    // The CommandError a command was rejected with.
    json::Tree error_of(const std::string& command, const json::Tree& payload) {
        const Answer reply = testing::call(host, command, payload.dump());
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value. The reply is parsed even when the command unexpectedly resolved.
        EXPECT_FALSE(reply.resolved) << command << ": " << reply.json;
        return json::Tree::parse(reply.json);
    }

    // The names of the events sent, in order, from the `first`.
    std::vector<std::string> event_names(std::size_t first = 0) const {
        std::vector<std::string> names;
        const std::vector<EmittedEvent> sent = emitted();
        // With two events already sent, a `first` of 2 yields only the names from the third on; a
        // `first` at or past the end yields an empty list.
        for (std::size_t i = first; i < sent.size(); ++i) {
            names.push_back(sent[i].name);
        }
        return names;
    }
    // The payload of the last event of that name.
    json::Tree payload_of(const std::string& name) const {
        json::Tree payload;
        for (const EmittedEvent& event : emitted()) {
            if (event.name == name) {
                // Each later match overwrites the earlier one; without a match the tree stays
                // default-constructed.
                payload = json::Tree::parse(event.payload_json);
            }
        }
        return payload;
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::optional<engine::testing::CollectedErrors> collected;
};

const json::Tree SUMMARY_JSON = json::Tree::parse(
    R"({"id":7,"time":1000,"summary":"# 要約","globalStart":0.0,"globalEnd":0.0,"isFinal":true})");

// Both the loaded instance and the past session are valid here, so the missing model loop is the
// only reason left for the rejection. No recorded call means that it is noticed before
// regeneration starts.
TEST_F(SummaryCommands, WithoutTheSummaryModelsLoopNothingRuns) {
    const json::Tree key = loaded_instance("loaded", "s");
    past_session("past");
    const json::Tree loaded =
        error_of("transcript_instance_regenerate_final_summary", {{"key", key}});
    const json::Tree past =
        error_of("transcript_regenerate_final_summary_by_session_id", {{"sessionId", "past"}});
    for (const json::Tree& error : {loaded, past}) {
        EXPECT_EQ(error["type"], "DisplayToUser") << error;
        EXPECT_EQ(error["message"], "Error: LLM sender not found") << error;
    }
    EXPECT_TRUE(script->calls.empty());
    EXPECT_TRUE(event_names().empty());
}

TEST_F(SummaryCommands, ALoadedInstancesSummaryIsSentAndTitlesItsSession) {
    add_summary_model();
    const fs::path live = dir.path() / "live";
    const json::Tree key = loaded_instance("loaded", "s", live);
    EXPECT_TRUE(answer("transcript_instance_regenerate_final_summary", {{"key", key}}).is_null());

    ASSERT_EQ(script->calls.size(), 1U);
    EXPECT_EQ(script->calls[0].save_directory, live);
    ASSERT_EQ(script->titles.size(), 1U);
    EXPECT_EQ(script->titles[0].session_id, "s");
    EXPECT_EQ(script->titles[0].summary, "# 要約");
    EXPECT_EQ(event_names(), std::vector<std::string>{SUMMARY_EVENT});
    EXPECT_EQ(payload_of(SUMMARY_EVENT),
              (json::Tree{{"instanceKey", key}, {"summary", SUMMARY_JSON}}));

    // A failed title is collected, not the command's failure; an instance without a history
    // session gets none.
    script->title_fails = true;
    EXPECT_TRUE(answer("transcript_instance_regenerate_final_summary", {{"key", key}}).is_null());
    // Draining returns what was collected so far, and the single entry shows that the first,
    // successful title reported nothing.
    const std::vector<ErrorStack> errors = collected->drain();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].to_string(), "no title\n");
    const json::Tree untitled = loaded_instance("untitled", std::nullopt);
    EXPECT_TRUE(
        answer("transcript_instance_regenerate_final_summary", {{"key", untitled}}).is_null());
    // One title succeeded and one failed, and the instance without a session added none. All three
    // runs sent their summary event, so titling does not decide whether it goes out.
    EXPECT_EQ(script->titles.size(), 2U);
    EXPECT_EQ(event_names().size(), 3U);
}

TEST_F(SummaryCommands, ALoadedInstanceWithoutSummaryOrWithAFailureSendsNothing) {
    add_summary_model();
    const json::Tree key = loaded_instance("loaded", "s");
    script->outcome = Script::Outcome::Nothing;
    EXPECT_TRUE(answer("transcript_instance_regenerate_final_summary", {{"key", key}}).is_null());
    script->outcome = Script::Outcome::Failure;
    EXPECT_EQ(error_of("transcript_instance_regenerate_final_summary", {{"key", key}})["message"],
              "the model failed");
    EXPECT_EQ(script->calls.size(), 2U);
    EXPECT_TRUE(script->titles.empty());
    EXPECT_TRUE(event_names().empty());
}

TEST_F(SummaryCommands, APastSessionIsSummarisedInATemporaryInstanceClosedBeforeTheOutcome) {
    add_summary_model();
    past_session("past");
    // The history event follows any successful run, even one without a summary, and comes after
    // the summary event. Only a failure suppresses both.
    const struct {
        Script::Outcome outcome;
        std::vector<std::string> events;
    } cases[] = {
        {Script::Outcome::Summary, {SUMMARY_EVENT, HISTORY_EVENT}},
        {Script::Outcome::Nothing, {HISTORY_EVENT}},
        {Script::Outcome::Failure, {}},
    };
    for (const auto& [outcome, events] : cases) {
        // The sizes 2, 1 and 0 differ, so the number in a failure message identifies the case.
        SCOPED_TRACE(events.size());
        script->outcome = outcome;
        // Calls are cleared for each case but titles are not, so the single title expected after
        // the loop covers all three runs.
        script->calls.clear();
        // Sent events pile up across the cases: the second one starts at offset 2, after the two
        // events of the first.
        const std::size_t sent_before = emitted().size();
        const Answer reply =
            testing::call(host, "transcript_regenerate_final_summary_by_session_id",
                          json::Tree{{"sessionId", "past"}}.dump());
        EXPECT_EQ(reply.resolved, outcome != Script::Outcome::Failure) << reply.json;

        ASSERT_EQ(script->calls.size(), 1U);
        const Script::Call& call = script->calls[0];
        EXPECT_EQ(call.save_directory, std::nullopt);
        EXPECT_EQ(call.history_session_id, "past");
        // Checked for each outcome, so the temporary instance must be closed on the failure path
        // as well.
        EXPECT_FALSE(is_open(call.instance));
        EXPECT_EQ(event_names(sent_before), events);
        if (outcome == Script::Outcome::Summary) {
            // The event carries the key of the temporary instance, although that instance is
            // already closed when the test looks.
            EXPECT_EQ(
                payload_of(SUMMARY_EVENT),
                (json::Tree{{"instanceKey", key_json(call.instance)}, {"summary", SUMMARY_JSON}}));
        }
    }
    ASSERT_EQ(script->titles.size(), 1U);
    EXPECT_EQ(script->titles[0].session_id, "past");
}

TEST_F(SummaryCommands, APastSessionIsRefusedWhileAnySessionIsActiveOrWithoutItsDatabase) {
    add_summary_model();
    past_session("past");
    past_session("deleted", false);
    insert(entry("no-path", utc(2026, 3, 1, 9)));
    // Three ways to have no database: no history row, a row whose file does not exist, and a row
    // to which no path was given.
    for (const std::string id : {"unknown", "deleted", "no-path"}) {
        EXPECT_EQ(
            rejection("transcript_regenerate_final_summary_by_session_id", {{"sessionId", id}}),
            "SessionNotFound")
            << id;
    }
    // The active session is a different one from "past", which shows that any active session
    // blocks the command. It starts after the loop, so the ids above are judged with none active.
    ok(history().write()->start_session("recording"));
    EXPECT_EQ(
        rejection("transcript_regenerate_final_summary_by_session_id", {{"sessionId", "past"}}),
        "SessionStillActive");
    EXPECT_TRUE(script->calls.empty());
    EXPECT_TRUE(event_names().empty());
}

TEST_F(SummaryCommands, AnEditedSummaryIsSavedAndItsFilesFollowTheSessionFolder) {
    // `summaryId` is null in every call, so the repeated id further down shows that the existing
    // final row is found without the caller naming it.
    const auto upsert = [&](const json::Tree& key) {
        return json::Tree{
            {"key", key}, {"summaryId", nullptr}, {"summary", "編集"}, {"isFinal", true}};
    };
    // The folder the history records for the instance's active session.
    const fs::path recorded = dir.path() / "recorded";
    fs::create_directories(recorded);
    const std::string id = ok(history().write()->start_session("meeting"));
    history().write()->get_session_mut(id)->session_output_dir = recorded;
    // No live folder is passed, so the recorded folder can be found only through the history
    // session id.
    const json::Tree key = loaded_instance("edited", id);
    const json::Tree saved = answer("transcript_instance_upsert_summary", upsert(key));
    EXPECT_EQ(saved["fileSync"], "synced") << saved;
    EXPECT_TRUE(fs::exists(recorded / "summary" / "summary.md"));

    // The same row is overwritten; without a folder the files are skipped.
    history().write()->get_session_mut(id)->session_output_dir.reset();
    EXPECT_EQ(answer("transcript_instance_upsert_summary", upsert(key)),
              (json::Tree{{"id", saved["id"]}, {"fileSync", "skipped"}}));

    // The index is right but the version is one too high, so a matching slot alone is not enough
    // to find an instance.
    EXPECT_EQ(rejection("transcript_instance_upsert_summary",
                        upsert({{"idx", key["idx"]}, {"version", key["version"].get<int>() + 1}})),
              "KeyNotFound");
    // Ending the collection also leaves the engine uninitialised, so this has to be the last step.
    // The key was valid until now, yet the answer is no longer about the key.
    collected.reset();
    EXPECT_EQ(rejection("transcript_instance_upsert_summary", upsert(key)), "EngineNotInitialized");
}

}  // namespace
}  // namespace razuvod::app::transcript
