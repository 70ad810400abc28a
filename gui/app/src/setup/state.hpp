#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "commands/managed_state.hpp"
#include "error_stack/result.hpp"
#include "services/transcript_manager/transcript_manager_config.hpp"
#include "setup/init_rag_chat_db.hpp"
#include "shell/dialogs.hpp"

namespace razuvod::app {

// A value made by its owner, registered under the owner's type when called.
using ManagedValue = std::function<void(ManagedState&)>;

template <class T>
ManagedValue managed_value(std::shared_ptr<T> value) {
    return [value = std::move(value)](ManagedState& state) { state.manage(value); };
}

// Where the managed values come from: each is its owner's operation. One left unset
// registers nothing and does not fail.
struct StateSources {
    // The settings of "settings.json" in the data folder (defaults when it does not exist), or
    // why the file cannot be read.
    std::function<Result<ManagedValue>(const std::filesystem::path& data_folder)> load_settings;
    // The default settings, to be saved to "settings.json" in the data folder, after copying
    // that file to "settings.json.bak" (a failed copy is ignored).
    std::function<ManagedValue(const std::filesystem::path& data_folder)>
        backed_up_default_settings;
    // The recording handle in its initial state: no devices, outputs or configuration.
    std::function<ManagedValue()> engine_state;
    // The speaker store on "speaker.db" in the data folder.
    std::function<Result<ManagedValue>(const std::filesystem::path& data_folder)> speaker_store;
    // The record of verified model files read from `file`, and an empty one.
    std::function<Result<ManagedValue>(const std::filesystem::path& file)>
        load_model_hash_checked_data;
    std::function<ManagedValue()> empty_model_hash_checked_data;
    // The feature records of "features.json" and "develop_features.json" in the data folder; a
    // missing or unreadable file gives the unset or default record.
    std::function<ManagedValue(const std::filesystem::path& data_folder)> engine_features;
    std::function<ManagedValue(const std::filesystem::path& data_folder)> develop_features;
    // The transcript manager over `config`, behind its lock.
    std::function<Result<ManagedValue>(const engine::TranscriptManagerConfig& config)>
        history_state;
    RagChatSchema rag_chat_schema;
};

// The transcript manager's configuration: "transcripts" in the data folder, "history.db" in
// it, five backups per session, every switch on.
engine::TranscriptManagerConfig transcript_manager_config(const std::filesystem::path& data_folder);

// Registers the long-lived values the commands take, in this order: settings, recording
// handle, speaker store, verified-model record, engine features, developer features, history,
// chat database ("rag_chat.db", set up by init_rag_chat_db). Settings that cannot be read are
// reported in a dialog (`dialogs`), "settings.json" is copied to "settings.json.bak" and the
// defaults are used; a verified-model record that cannot be read is logged and an empty one
// used. Any other failure ends the set-up with its error; the values registered before it
// stay registered.
Result<void> setup_state_variables(ManagedState& state, shell::DialogProvider& dialogs,
                                   const std::filesystem::path& data_folder,
                                   const StateSources& sources,
                                   Location where = std::source_location::current());

}  // namespace razuvod::app
