#pragma once

// Pausing and resuming the capture of every audio pipeline of the engine, waiting for the
// recording handle to be free, listing the open transcript instances and reading the
// transcriber's state.

#include <source_location>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "services/event_loop/audio_pipeline.hpp"

namespace razuvod::app {

// Asks each pipeline loop in turn to pause (or resume) its capture, the next only after the
// previous one answered; the first failure (a closed loop, a lost reply, an error answer) is
// the result and the pipelines after it are not asked.
Result<void> pause_pipelines(
    const std::vector<engine::TranscriptAudioPipelineEventSender>& pipelines,
    Location where = std::source_location::current());
Result<void> resume_pipelines(
    const std::vector<engine::TranscriptAudioPipelineEventSender>& pipelines,
    Location where = std::source_location::current());

}  // namespace razuvod::app

namespace razuvod::app::commands::bodies {

// Under the recording handle's lock, asks every open pipeline loop of the engine in turn to
// pause (or resume) its capture, each after the previous one answered; the first failure ends
// the command, leaving the pipelines after it untouched. No pipelines: nothing to do.
CommandResult<Unit> engine_pause_capture(EngineState& engine_state);
CommandResult<Unit> engine_restart_capture(EngineState& engine_state);
// Returns once no other command holds the recording handle; the capture goes on.
CommandResult<Unit> engine_stop(EngineState& engine_state, AppHandle app_handle);
// The keys of the transcript instances whose loops are open, in slot order.
CommandResult<List<TranscriptInstanceKeyView>> get_transcript_instances();
// The transcriber's backlog as it stands, for a page that missed its last state event.
CommandResult<TranscriberState> get_transcriber_state();

}  // namespace razuvod::app::commands::bodies
