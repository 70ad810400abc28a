#pragma once

#include <filesystem>
#include <functional>

#include "error_stack/result.hpp"
#include "settings/engine_settings.hpp"
#include "settings/locked.hpp"
#include "transcript_data/embedding_store/speaker_store.hpp"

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

}  // namespace razuvod::app
