/*
 * Fills the application's managed state at start-up by calling the operations in StateSources and
 * registering what they give. A source hands back a ManagedValue, a function that does the
 * registering when called with the state, while the chat database is opened and registered
 * directly. Unreadable settings or an unreadable verified-model record are replaced and the set-up
 * goes on; a failing speaker store, history or chat database ends it at that point.
 */
#include "setup/state.hpp"

#include <memory>
#include <utility>

#include "log/log.hpp"
#include "rag/rag_chat_db.hpp"
#include "setup/state_log_target.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;

// An empty ManagedValue registers nothing; calling it would throw std::bad_function_call.
void register_value(ManagedState& state, const ManagedValue& value) {
    if (value) {
        value(state);
    }
}

// The settings, or the defaults after telling the user and keeping a copy of the unreadable
// file.
void register_settings(ManagedState& state, shell::DialogProvider& dialogs,
                       const fs::path& data_folder, const StateSources& sources) {
    if (!sources.load_settings) {
        return;
    }
    auto loaded = sources.load_settings(data_folder);
    if (loaded) {
        RZ_INFO(SETUP_STATE_LOG_TARGET, "Engine settings loaded");
        register_value(state, *loaded);
        return;
    }
    RZ_ERROR(SETUP_STATE_LOG_TARGET, "Error while loading engine settings: {}",
             loaded.error().debug_string());
    dialogs.show_message(
        {.title = "Razuvod",
         .message = "設定ファイルの読み込みに失敗しました。設定を初期化して起動します。",
         .kind = shell::MessageDialogRequest::Kind::Info});
    // The replacement is asked for only after the message has been shown. With this source unset,
    // no settings are registered on this path.
    if (sources.backed_up_default_settings) {
        register_value(state, sources.backed_up_default_settings(data_folder));
    }
}

void register_model_hash_checked_data(ManagedState& state, const fs::path& data_folder,
                                      const StateSources& sources) {
    if (!sources.load_model_hash_checked_data) {
        return;
    }
    // This source takes the file itself, not the data folder, so the name is added here.
    auto loaded = sources.load_model_hash_checked_data(data_folder / "model_hash_checked_data.bin");
    if (loaded) {
        register_value(state, *loaded);
        return;
    }
    RZ_ERROR(SETUP_STATE_LOG_TARGET, "Error while loading model hash checked data: {}",
             loaded.error().debug_string());
    if (sources.empty_model_hash_checked_data) {
        register_value(state, sources.empty_model_hash_checked_data());
    }
}

}  // namespace

// For the data folder "/d", the transcripts go to "/d/transcripts" and the history database to
// "/d/transcripts/history.db".
engine::TranscriptManagerConfig transcript_manager_config(const fs::path& data_folder) {
    const fs::path transcripts = data_folder / "transcripts";
    return {.transcripts_dir = transcripts,
            .history_db_path = transcripts / "history.db",
            .max_backups = 5,
            .create_session_dirs = true,
            .create_audio_dir = true,
            .backup_enabled = true,
            .auto_save = true};
}

Result<void> setup_state_variables(ManagedState& state, shell::DialogProvider& dialogs,
                                   const fs::path& data_folder, const StateSources& sources,
                                   Location where) {
    register_settings(state, dialogs, data_folder, sources);
    if (sources.engine_state) {
        register_value(state, sources.engine_state());
    }
    if (sources.speaker_store) {
        register_value(state, RZ_TRY_AT(where, sources.speaker_store(data_folder)));
    }
    register_model_hash_checked_data(state, data_folder, sources);
    if (sources.engine_features) {
        register_value(state, sources.engine_features(data_folder));
    }
    if (sources.develop_features) {
        register_value(state, sources.develop_features(data_folder));
    }
    if (sources.history_state) {
        register_value(
            state, RZ_TRY_AT(where, sources.history_state(transcript_manager_config(data_folder))));
    }
    // Shows the question and sends the dialog's answer before returning. It refers to dialogs, so
    // it must not be kept beyond that object's life; a failed send is ignored.
    const auto ask = [&dialogs](const shell::MessageDialogRequest& question,
                                rt::OneshotSender<bool> answer) {
        (void)answer.send(dialogs.show_message(question));
    };
    auto chat_database =
        RZ_TRY_AT(where, init_rag_chat_db(data_folder, sources.rag_chat_schema, ask));
    // Reached only when the database has been readied, so a failed set-up leaves no chat database
    // registered.
    state.manage(std::make_shared<rag::RagChatDb>(std::move(chat_database)));
    return {};
}

}  // namespace razuvod::app
