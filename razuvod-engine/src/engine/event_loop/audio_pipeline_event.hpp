#pragma once

#include <variant>

#include "engine/event_loop/event_sender.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/oneshot.hpp"

namespace razuvod::engine {

// The requests of an audio-pipeline loop. The capture requests arrive with the pipeline; the
// engine needs the finish request.
struct TranscriptAudioPipelineEvent {
    // Answers success, then the loop finishes.
    struct Finish {
        rt::OneshotSender<Result<void>> reply;
    };

    std::variant<Finish> request;
};

// The data that travels with every copy of an audio-pipeline loop's sender.
struct TranscriptAudioPipelineEventData {
    TranscriptAudioPipelineKey key;
};

using TranscriptAudioPipelineEventSender =
    InstanceEventSender<TranscriptAudioPipelineEvent, TranscriptAudioPipelineEventData>;

}  // namespace razuvod::engine
