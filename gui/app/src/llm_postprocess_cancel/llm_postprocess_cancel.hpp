#pragma once

// Stopping a transcript's LLM post-processing: its summary, proofreading and translation loops
// are asked to cancel and are given a few seconds to end; or waiting for their last pass.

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

// Lets the instance's summary, proofreading and translation loops finish their last pass and
// waits until each has ended: while the recording's pipelines still run (the instance is
// Transcribing, Pausing or Stopping) it waits for them first, so the last pass sees the last
// transcriptions; then it asks the loops still open to finish. Stopping the loops meanwhile
// (transcript_continue_without_llm_postprocess) ends the wait. Without an engine, or with no
// loop for the instance, it returns at once; a failed finish request of a loop that has not
// gone is returned once every loop has ended. Stop-aware.
Result<void> wait_for_transcript_llm_postprocess(engine::TranscriptInstanceKey instance_key,
                                                 Location where = std::source_location::current());

namespace commands::bodies {

// Keeps the transcript without its LLM post-processing by stopping those tasks.
CommandResult<Unit> transcript_continue_without_llm_postprocess(
    TranscriptInstanceKeyView instance_key);

}  // namespace commands::bodies

}  // namespace razuvod::app
