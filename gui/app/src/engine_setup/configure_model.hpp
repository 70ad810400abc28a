#pragma once

#include <filesystem>
#include <source_location>

#include "bench/bench_sources.hpp"
#include "error_stack/result.hpp"
#include "models/ai_model_type.hpp"
#include "recording/engine_struct.hpp"
#include "settings/managed_settings.hpp"

namespace razuvod::app::setup {

// Turns the recording's transcription model into the recogniser the engine's transcriber loop
// runs: finds the model's installed files below `data_dir`, records the choice in the settings
// (and writes "settings.json"), resolves the whisper.cpp device from `devices` for Whisper
// models, and hands the model to the transcriber loop while holding the engine slot.
//
// True when a recogniser was handed over; false when the files are incomplete and the set-up
// allows the online recogniser (nothing is written then). A language model fails with
// DisplayToUser before anything is touched; incomplete files without the online flag fail
// with the family's DisplayToUser message; an empty engine slot fails with
// EngineNotInitialized. The caller holds `recording`'s lock throughout.
Result<bool> configure_model(const EngineStruct& recording, ManagedSettings& settings,
                             const std::filesystem::path& data_dir, models::AIModelType model_type,
                             const bench::BenchSources& devices = bench::BenchSources::engine(),
                             Location where = std::source_location::current());

}  // namespace razuvod::app::setup
