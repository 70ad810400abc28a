#pragma once

#include <functional>

#include "audio/data.hpp"
#include "audio/sample_unsized.hpp"
#include "error_stack/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::engine {

// What a recording writer reads: the pipeline's saving stage sends every block of the input.
using AudioRecordReceiver = rt::Receiver<AudioWithGlobalTimeConverter>;
// A writer's task; its result is the task's own.
using AudioRecordTask = rt::JoinHandle<Result<void>>;

// The body of every writer task: takes items until all senders are gone and hands the audio of
// each (its time mappings are not kept: files carry the audio end to end) to `write`. The first
// failure ends the loop and is its result.
Result<void> record_until_closed(
    AudioRecordReceiver& receiver,
    const std::function<Result<void>(const AudioSampleUnsized&)>& write);

}  // namespace razuvod::engine
