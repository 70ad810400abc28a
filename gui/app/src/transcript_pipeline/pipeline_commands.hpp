#pragma once

// The commands over a recording's capture pipelines. Three act on every open pipeline at once:
// under the engine lock, each pipeline gets the same request, all run together, and the first
// error in the engine's slot order is the answer once every pipeline has been asked. The fourth
// hands one pipeline a device from the reconnect list.

#include <functional>
#include <span>
#include <vector>

#include "commands/command_types.hpp"
#include "engine/event_loop/audio_pipeline_event.hpp"
#include "error/command_error.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app {

// One pipeline's part of a command over all pipelines.
using PipelineStep = std::function<Result<void>(const engine::TranscriptAudioPipelineEventSender&)>;

// Runs `step` for every pipeline concurrently and waits until all have ended; the first failure
// in list order, with the caller's location.
Result<void> on_every_pipeline(
    std::span<const engine::TranscriptAudioPipelineEventSender> pipelines, const PipelineStep& step,
    Location where = std::source_location::current());

// The steps of the three commands. Finishing and switching skip a loop that has ended; a loop
// that ends while finishing, dropping its reply, counts as finished. Force cancel only queues
// its request and fails when the loop has ended.
Result<void> finish_capture(const engine::TranscriptAudioPipelineEventSender& pipeline);
Result<void> force_cancel(const engine::TranscriptAudioPipelineEventSender& pipeline);
Result<void> set_preprocessing(const engine::TranscriptAudioPipelineEventSender& pipeline,
                               bool enabled);

namespace commands::bodies {

CommandResult<Unit> transcript_pipeline_stop_capture();
CommandResult<Unit> transcript_pipeline_force_cancel_transcribe();
// The current status of every open pipeline, in device order, as its status event last told
// it: what a page shown again has missed.
CommandResult<std::vector<engine::AudioPipelineStatus>> transcript_pipeline_get_statuses();
CommandResult<Unit> transcript_pipeline_set_audio_preprocessing_enabled(bool enabled);
// Takes the device at `device` out of the reconnect list (the last entry moves into its place)
// before anything else, then hands it to the pipeline `key` and waits for its answer. An index
// past the list is OutOfRange and changes nothing; an empty engine slot is EngineNotInitialized
// and releases the device; a pipeline that has ended (KeyNotFound) or answers an error gets the
// device put back where it was.
CommandResult<Unit> transcript_pipeline_assign_new_device(EngineState& engine_state,
                                                          TranscriptAudioPipelineKeyView key,
                                                          Usize device);

}  // namespace commands::bodies

}  // namespace razuvod::app
