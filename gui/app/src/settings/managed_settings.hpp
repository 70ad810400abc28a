#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "engine/embedding_store/speaker_store.hpp"
#include "error_stack/result.hpp"
#include "settings/engine_settings.hpp"
#include "settings/locked.hpp"

namespace razuvod::app {

// The managed settings value: the application's one record behind its one plain lock. Every
// reader and writer holds the lock while it reads or changes the record, and a writer keeps
// it across the rewrite of "settings.json"; no settings command takes another lock meanwhile.
using ManagedSettings = Locked<EngineSettings>;

// The managed speaker store ("speaker.db"), used by one caller at a time.
using ManagedSpeakerStore = Locked<engine::SpeakerStore>;

// Switches crash reporting at run time: registered at start-up as the managed crash-reporting
// controller's apply (true starts reporting, false stops it; it reports its own problems only
// in the log).
struct CrashReportingSwitch {
    std::function<Result<void>(bool enabled)> apply;
};

// The notice shown, blocking, when the settings file cannot be read.
inline constexpr std::string_view SETTINGS_LOAD_FAILED_NOTICE =
    "設定ファイルの読み込みに失敗しました。設定を初期化して起動します。";

// The record the application starts with: "settings.json" of `data_dir` when it loads. When it
// does not, the failure is logged, `show_blocking_notice` shows SETTINGS_LOAD_FAILED_NOTICE
// and returns once the user has closed it, the file is copied to "settings.json.bak" and the
// default record (which writes to "settings.json" at the first change) is returned; nothing is
// written now. Never fails.
EngineSettings load_startup_settings(
    const std::filesystem::path& data_dir,
    const std::function<void(std::string_view notice)>& show_blocking_notice);

}  // namespace razuvod::app
