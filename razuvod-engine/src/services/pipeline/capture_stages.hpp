#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "audio/chain/audio_chain.hpp"
#include "audio/data.hpp"
#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"
#include "audio/sample_unsized.hpp"
#include "audio/shared_flag.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"
#include "runtime/channel.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "services/pipeline/inner_command_loop.hpp"

namespace razuvod::engine {

// The stamping stage's state: the inner command loop's sender, the recording copy and the
// microphone's echo canceller.
struct StampingStage {
    // Dropped with the stage when it ends: the inner command loop and the recording branch then
    // see their input end.
    InnerCommandSender inner;
    rt::Sender<AudioWithGlobalTime> record_copy;
    std::optional<Aec3Shared> aec_shared;
    SharedFlag audio_preprocessing_enabled;
    AudioDeviceType device_type;

    // Stamps the chunk (which counts it as captured), removes the echo from a microphone's chunk
    // while preprocessing is on (on the session's time line, which the speaker's render feed uses
    // too), copies it into the recording branch and passes it on.
    Result<std::optional<AudioWithGlobalTime>> stamp(AudioSampleUnsized chunk);
    // Sets the meter to silence: nothing arrived in time, or the input ended.
    Result<void> set_silent();
};

// Appends the stamping stage after the pacing buffer: each chunk is stamped, a time-out sets
// the meter silent, and the end sets it silent and logs "Audio stream lost: {device_id}".
AudioChain<AudioWithGlobalTime> chain_stamping(AudioChain<AudioSampleUnsized> chain,
                                               std::shared_ptr<StampingStage> stage,
                                               std::size_t device_id,
                                               std::chrono::nanoseconds timeout);

// Delivers each buffered block to every recording channel, waiting for room. A channel whose
// writer has ended is dropped from the list; the recording goes on into the others.
class RecordDelivery {
  public:
    RecordDelivery(std::vector<RecordSender> senders, std::size_t device_id)
        : senders_(std::move(senders)), device_id_(device_id) {}

    Result<void> deliver(AudioWithGlobalTimeConverter block);

  private:
    std::vector<RecordSender> senders_;
    std::size_t device_id_;
};

}  // namespace razuvod::engine
