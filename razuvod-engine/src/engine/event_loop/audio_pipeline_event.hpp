#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"
#include "runtime/watch.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"
#include "transcript_data/pipeline/captured_audio.hpp"
#include "transcript_data/pipeline/disconnected_callback.hpp"

// The requests of an audio-pipeline loop (see loop_requests.hpp for the columns). After Finish
// and ForceCancelTranscribe the loop takes no further request.
#define RZ_TRANSCRIPT_AUDIO_PIPELINE_REQUESTS(X, loop)                                       \
    /* Starts the capture. */                                                                \
    X(loop, Start, start, void)                                                              \
    /* Stops the capture, answers, then the pipeline is finalized; callers use finish(). */  \
    X(loop, Finish, request_finish, void)                                                    \
    X(loop, Pause, pause, void)                                                              \
    X(loop, Resume, resume, void)                                                            \
    /* Hands a replacement device to a running capture; dropped while none runs. */          \
    X(loop, AssignNewDevice, assign_new_device, void, (AudioDevice, device))                 \
    X(loop, GetStatusWatch, get_status_watch, rt::WatchReceiver<AudioPipelineStatus>)        \
    X(loop, SetDisconnectedCallback, set_disconnected_callback, void,                        \
      (DisconnectedCallback, callback))                                                      \
    /* Ends the loop; while it finishes, a further one cancels the queued transcriptions. */ \
    X(loop, ForceCancelTranscribe, force_cancel_transcribe, NoReply)                         \
    X(loop, SetAudioPreprocessingEnabled, set_audio_preprocessing_enabled, void, (bool, enabled))

namespace razuvod::engine {

struct TranscriptAudioPipelineEvent {
    static constexpr std::string_view SERVICE = "Pipeline";
    RZ_LOOP_REQUEST_TYPES(RZ_TRANSCRIPT_AUDIO_PIPELINE_REQUESTS)
    Request request;
};

// The data that travels with every copy of an audio-pipeline loop's sender.
struct TranscriptAudioPipelineEventData {
    TranscriptAudioPipelineKey key;
    // What the pipeline's capture has taken in; none for a loop built without it.
    std::shared_ptr<const CapturedAudio> captured{};
    // The pipeline's status, read without a request: a finishing loop drops requests unanswered
    // but still tells its status; none for a loop built without it.
    std::optional<rt::WatchReceiver<AudioPipelineStatus>> status{};
};

using TranscriptAudioPipelineEventSender =
    InstanceEventSender<TranscriptAudioPipelineEvent, TranscriptAudioPipelineEventData>;

}  // namespace razuvod::engine
