#pragma once

#include <source_location>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "facade/microbench_starters.hpp"
#include "services/event_loop/transcriber_loop.hpp"

namespace razuvod::app {

// The set-up's engine step: creates the engine and stores it in RAZUVOD_ENGINE, then, under
// one hold of the slot, so no other user sees the engine half set up, starts its
// micro-benchmarks with `starters`, installs handle_engine_error (owning `app`) as its error
// callback and takes a copy of the transcriber loop's sender, which it returns.
//
// An engine already in the slot is a programming error: fatal "RazuvodEngine is already set",
// before a second engine is created. A slot found empty after storing fails with
// EngineNotInitialized.
Result<engine::TranscriberEventSender> initialize_engine(
    AppHandle app, engine::MicrobenchStarters starters = engine::microbench_starters(),
    Location where = std::source_location::current());

// The engine's error callback: converts the error into a CommandError (which logs it under
// "razuvod_lib::error", at error level with a crash report when the crash filters allow one,
// else at warn level) and emits it as "engine-error-event". An emit that fails is dropped
// without a word: the error is in the log already. Never waits for the page.
void handle_engine_error(const AppHandle& app, ErrorStack error);

}  // namespace razuvod::app
