#pragma once

// Stopping a transcript's LLM post-processing: its summary, proofreading and translation loops
// are asked to cancel and are given a few seconds to end.

#include "commands/command_types.hpp"
#include "engine/slot_key.hpp"
#include "error/command_error.hpp"
#include "error_stack/result.hpp"
#include "runtime/clock.hpp"

namespace razuvod::app {

// Sends a cancel request to each of the instance's summary, proofreading and translation loops
// that is open (in that order), then polls every 20 ms on `clock` until all have ended, for at
// most 5 s. Fails with EngineNotInitialized without an engine, which is locked only for the
// look-ups. A wait that runs out is an error with the context "Timed out while stopping
// transcript LLM post-processing tasks"; the cancel errors of loops still open after the wait
// are chained to it in the same order.
Result<void> cancel_transcript_llm_postprocess_tasks(
    engine::TranscriptInstanceKey instance_key, const rt::Clock& clock = rt::real_clock(),
    Location where = std::source_location::current());

namespace commands::bodies {

// Keeps the transcript without its LLM post-processing by stopping those tasks.
CommandResult<Unit> transcript_continue_without_llm_postprocess(
    TranscriptInstanceKeyView instance_key);

}  // namespace commands::bodies

}  // namespace razuvod::app
