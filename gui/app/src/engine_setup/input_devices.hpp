#pragma once

#include <filesystem>
#include <memory>
#include <source_location>
#include <vector>

#include "commands/app_handle.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "recording/engine_struct.hpp"
#include "settings/managed_settings.hpp"
#include "transcript_data/instance/transcriber_data_handler.hpp"

namespace razuvod::app::setup {

// Turns the recording's chosen inputs into running capture pipelines: takes the inputs out of
// `recording` (take_capture_inputs), builds the shared segmentation model, speaker engine, echo
// canceller, speaker-name terms and LLM backlog count, then per input a pipeline with its files
// in `session_dir` and its disconnection report, registered under `instance_key`; registers
// `data_handler` with the instance, records the devices in `recording.recording_devices`, copies
// the proofreading setting into the engine, starts the pipelines it registered (and no other)
// and the forwarding of their status to the page.
//
// Each pipeline's key enters `registered` as soon as the engine holds it, so the caller can
// finish them after a later failure. An empty engine slot fails with EngineNotInitialized.
Result<void> setup_input_devices(const std::filesystem::path& session_dir, const AppHandle& app,
                                 EngineStruct& recording, ManagedSettings& settings,
                                 const engine::TranscriptInstanceEventSender& instance,
                                 engine::TranscriptInstanceKey instance_key,
                                 std::unique_ptr<engine::TranscriberDataHandler> data_handler,
                                 std::vector<engine::TranscriptAudioPipelineKey>& registered,
                                 Location where = std::source_location::current());

}  // namespace razuvod::app::setup
