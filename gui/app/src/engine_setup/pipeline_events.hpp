#pragma once

#include <cstddef>

#include "commands/app_handle.hpp"
#include "engine/slot_key.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/watch.hpp"
#include "transcript_data/instance/audio_device_info.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"
#include "transcript_data/pipeline/disconnected_callback.hpp"

namespace razuvod::app::setup {

// The callback a pipeline calls each time its input is lost: logs "Device disconnected: {index}"
// and emits "transcript-device-connection-event" with Disconnected {index, key, device}. It
// neither stops the pipeline nor reaches the engine; a failed emission is logged.
engine::DisconnectedCallback make_disconnection_report(AppHandle app,
                                                       engine::AudioDeviceInfo device,
                                                       engine::TranscriptAudioPipelineKey key,
                                                       std::size_t index);

// Starts the task that emits "transcript-pipeline-status-event" with the pipeline's current
// status at once and again after every change (changes during an emission merge into the
// latest), ignoring failed emissions, until the pipeline's loop has ended. Dropping the handle
// leaves the task running.
rt::JoinHandle<void> spawn_pipeline_status_forwarder(
    AppHandle app, rt::WatchReceiver<engine::AudioPipelineStatus> status);

}  // namespace razuvod::app::setup
