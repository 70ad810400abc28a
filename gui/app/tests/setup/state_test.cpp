/*
 * Runs setup_state_variables against fake sources and checks what it leaves behind: the values in
 * ManagedState, the dialogs shown, the events logged and the order of the source calls. The
 * fixture's lambdas note themselves in `calls` and read its flags when they run, so a test clears
 * a flag first, then calls set_up(), then inspects the results. Unreadable settings or an
 * unreadable model record are replaced and set-up goes on, while a speaker store failure ends it
 * early.
 */
#include "setup/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/rag_chat_db.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using log::testing::CapturedEvent;
using test_support::ok;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Stand-ins for the owners' values: where each came from.
struct FakeSettings {
    // The data folder's path when the settings were loaded, "defaults" when the fallback source
    // supplied them.
    std::string origin;
};
struct FakeModelRecord {
    // The record file's path when it was read, "empty" when the replacement was used.
    std::string origin;
};
struct FakeHistory {
    // Kept whole so that a test can read back the paths and limits set-up derived from the data
    // folder.
    engine::TranscriptManagerConfig config;
};

class SetupStateVariables : public log::testing::LogCaptureTest {
  protected:
    // Sources that register their values and note each call in `calls`.
    StateSources sources() {
        // The lambdas capture `this`, so the returned sources must not outlive the fixture.
        StateSources sources;
        sources.load_settings = [this](const fs::path& folder) -> Result<ManagedValue> {
            // Noted before the flag is tested, so a failing load still appears in `calls`.
            calls.push_back("load settings");
            if (!settings_readable) {
                return fail(Error::other("settings.json is not JSON"));
            }
            return managed_value(std::make_shared<FakeSettings>(folder.string()));
        };
        // Gives a plain ManagedValue, not a Result: this fallback has no way to report a failure.
        sources.backed_up_default_settings = [this](const fs::path&) {
            calls.push_back("backup and default settings");
            return managed_value(std::make_shared<FakeSettings>("defaults"));
        };
        sources.engine_state = [this] {
            calls.push_back("engine state");
            // An empty value is enough here, since the tests follow this source through `calls`
            // alone.
            return ManagedValue();
        };
        sources.speaker_store = [this](const fs::path&) -> Result<ManagedValue> {
            calls.push_back("speaker store");
            if (!speaker_store_opens) {
                return fail(Error::other("speaker.db cannot be opened"));
            }
            return ManagedValue();
        };
        sources.load_model_hash_checked_data =
            [this](const fs::path& file) -> Result<ManagedValue> {
            calls.push_back("model record");
            if (!model_record_readable) {
                return fail(Error::other("cannot decrypt"));
            }
            return managed_value(std::make_shared<FakeModelRecord>(file.string()));
        };
        // Leaves no note in `calls`; a test can tell that it ran only by the origin "empty".
        sources.empty_model_hash_checked_data = [] {
            return managed_value(std::make_shared<FakeModelRecord>("empty"));
        };
        sources.engine_features = [this](const fs::path&) {
            calls.push_back("features");
            return ManagedValue();
        };
        sources.develop_features = [this](const fs::path&) {
            calls.push_back("develop features");
            return ManagedValue();
        };
        // Receives a finished config instead of a folder, which lets the test check how set-up
        // filled it in.
        sources.history_state =
            [this](const engine::TranscriptManagerConfig& config) -> Result<ManagedValue> {
            calls.push_back("history");
            return managed_value(std::make_shared<FakeHistory>(config));
        };
        return sources;
    }

    // Sources are built afresh for the call, and the Result is handed back so that a test can
    // expect either success or failure.
    Result<void> set_up() { return setup_state_variables(state, dialogs, data, sources()); }

    // Must stay declared before `data`, whose initializer reads it; members are initialized in
    // declaration order.
    test_support::TempDir home_{"razuvod-state"};
    fs::path data = home_.path() / "razuvod";
    ManagedState state;
    shell::ScriptedDialogProvider dialogs;
    std::vector<std::string> calls;
    // All three flags start as true, the path without failures; a test clears one before set_up()
    // to make that single source fail.
    bool settings_readable = true;
    bool speaker_store_opens = true;
    bool model_record_readable = true;
};

TEST_F(SetupStateVariables, RegistersTheValuesInOrder) {
    ok(set_up());

    // ElementsAre fixes both order and count, so this also shows that the backup source is not
    // called when the settings load.
    EXPECT_THAT(calls, ElementsAre("load settings", "engine state", "speaker store", "model record",
                                   "features", "develop features", "history"));
    // The settings source is handed the data folder itself, the model record source a file inside
    // it.
    EXPECT_EQ(state.get<FakeSettings>()->origin, data.string());
    EXPECT_EQ(state.get<FakeModelRecord>()->origin,
              (data / "model_hash_checked_data.bin").string());
    const auto& config = state.get<FakeHistory>()->config;
    EXPECT_EQ(config.transcripts_dir, data / "transcripts");
    EXPECT_EQ(config.history_db_path, data / "transcripts" / "history.db");
    EXPECT_EQ(config.max_backups, 5U);
    // No source supplies this database: set-up opens it itself. The assertion stops the test
    // before the next line would dereference a null pointer.
    ASSERT_NE(state.get<rag::RagChatDb>(), nullptr);
    EXPECT_EQ(*state.get<rag::RagChatDb>()->path, data / "rag_chat.db");
    EXPECT_TRUE(fs::exists(data / "rag_chat.db"));
    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_THAT(events(), Contains(CapturedEvent{log::Level::Info, "razuvod_lib::initialize::state",
                                                 "Engine settings loaded"}));
}

TEST_F(SetupStateVariables, UnreadableSettingsAreReportedBackedUpAndReplacedByDefaults) {
    settings_readable = false;

    ok(set_up());

    ASSERT_EQ(dialogs.messages.size(), 1U);
    EXPECT_EQ(dialogs.messages[0],
              (shell::MessageDialogRequest{
                  .title = "Razuvod",
                  .message = "設定ファイルの読み込みに失敗しました。設定を初期化して起動します。",
                  .kind = shell::MessageDialogRequest::Kind::Info}));
    // The fallback runs straight after the failed load and before the engine state, and the
    // remaining calls keep their usual order.
    EXPECT_THAT(calls, ElementsAre("load settings", "backup and default settings", "engine state",
                                   "speaker store", "model record", "features", "develop features",
                                   "history"));
    EXPECT_EQ(state.get<FakeSettings>()->origin, "defaults");
    ASSERT_FALSE(events().empty());
    const auto logged = events();
    // Checks the beginning of the message and the cause somewhere in it, leaving open what the
    // error's text adds around them.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const CapturedEvent& event) {
        return event.level == log::Level::Error &&
               event.message.starts_with("Error while loading engine settings: ") &&
               event.message.find("settings.json is not JSON") != std::string::npos;
    }));
    // The success event must be missing even though usable settings were registered in the end.
    EXPECT_THAT(logged,
                Not(Contains(CapturedEvent{log::Level::Info, "razuvod_lib::initialize::state",
                                           "Engine settings loaded"})));
}

TEST_F(SetupStateVariables, UnreadableModelRecordIsLoggedAndAnEmptyOneUsed) {
    model_record_readable = false;

    ok(set_up());

    EXPECT_EQ(state.get<FakeModelRecord>()->origin, "empty");
    const auto logged = events();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const CapturedEvent& event) {
        return event.level == log::Level::Error &&
               event.message.starts_with("Error while loading model hash checked data: ");
    }));
    // The database is still registered, so the unreadable record did not cut set-up short.
    EXPECT_NE(state.get<rag::RagChatDb>(), nullptr);
}

TEST_F(SetupStateVariables, SpeakerStoreFailureEndsTheSetUpKeepingEarlierValues) {
    speaker_store_opens = false;

    // Held in a variable instead of passed to ok(), because a failure is the expected outcome
    // here.
    const auto result = set_up();

    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().to_string(), StartsWith("speaker.db cannot be opened"));
    // Nothing after the speaker store is called: no model record, features or history.
    EXPECT_THAT(calls, ElementsAre("load settings", "engine state", "speaker store"));
    // Values registered before the failure stay in the state; there is no rollback.
    EXPECT_NE(state.get<FakeSettings>(), nullptr);
    EXPECT_EQ(state.get<rag::RagChatDb>(), nullptr);
}

TEST_F(SetupStateVariables, UnsetSourcesRegisterNothing) {
    // Calls the function directly, as set_up() would fill in every source. Default-constructed
    // sources must be skipped, not called.
    ok(setup_state_variables(state, dialogs, data, StateSources{}));

    EXPECT_EQ(state.get<FakeSettings>(), nullptr);
    // The database depends on no source, so it is registered even when all of them are unset.
    EXPECT_NE(state.get<rag::RagChatDb>(), nullptr);
    EXPECT_THAT(dialogs.messages, IsEmpty());
}

}  // namespace
}  // namespace razuvod::app
