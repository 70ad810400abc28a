#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "audio/data.hpp"
#include "audio/preprocess/adaptive_noise_gate/processor.hpp"
#include "audio/sample_unsized.hpp"
#include "audio/shared_flag.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"
#include "services/pipeline/volume_meter.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"
#include "transcript_data/pipeline/captured_audio.hpp"

namespace razuvod::engine {

// What the stamping stage of a running capture asks of the pipeline's inner command loop.
struct AudioPipelineInnerCommand {
    // Sets the meter directly (0.0 when no audio arrived for a while or the input ended).
    struct SetVolume {
        float volume = 0.0f;
    };
    // Stamps a captured chunk on both time lines and answers with it.
    struct ReceiveAudio {
        AudioSampleUnsized sample;
        rt::OneshotSender<Result<AudioWithGlobalTime>> reply;
    };

    std::variant<SetVolume, ReceiveAudio> command;
};

using InnerCommandSender = rt::Sender<AudioPipelineInnerCommand>;
using InnerCommandReceiver = rt::Receiver<AudioPipelineInnerCommand>;

// The state of the inner command loop of one capture: the time base, the count of captured
// audio and the level meter. Owned by the loop task alone.
//
// Time lines, each stamping a chunk with its end: the local line is the sum of the chunk
// durations; the global line is, for a live input, the time on `clock` since the state was made
// (read when each chunk arrives, so gaps without audio count), and for a file input the local
// line again.
class AudioPipelineInner {
  public:
    using Duration = std::chrono::nanoseconds;

    // `noise_gate` is a clone of the pipeline's gate (none for a speaker input), only asked for
    // its floor estimate. `captured` is the pipeline's count, which every chunk adds to.
    // `clock` must outlive the state.
    AudioPipelineInner(std::optional<AdaptiveNoiseGateProcessor> noise_gate,
                       SharedFlag audio_preprocessing_enabled,
                       rt::WatchSender<AudioPipelineStatus> status_sender,
                       std::shared_ptr<CapturedAudio> captured, AudioDeviceType device_type,
                       const rt::Clock& clock);

    // Stamps the chunk, counts it as captured and writes the captured length, the meter and the
    // noise floor into the status. A chunk whose duration cannot be computed fails and changes
    // nothing.
    Result<AudioWithGlobalTime> receive_audio_from_device(AudioSampleUnsized sample);

    // Writes the meter set to `volume` into the status; the noise floor stays as it is.
    void set_volume(float volume);

  private:
    std::optional<AdaptiveNoiseGateProcessor> noise_gate_;
    SharedFlag audio_preprocessing_enabled_;
    rt::WatchSender<AudioPipelineStatus> status_sender_;
    std::shared_ptr<CapturedAudio> captured_;
    AudioDeviceType device_type_;
    const rt::Clock* clock_;
    VolumeMeter meter_;
    Duration audio_position_{};
    rt::Instant wall_instant_;
    Duration wall_elapsed_{};
    Duration file_position_{};
};

// The stamping stage's side of the loop: sends the chunk and waits for it stamped. A loop that
// has ended, a dropped reply and an error reply fail.
Result<AudioWithGlobalTime> stamp_audio(InnerCommandSender& sender, AudioSampleUnsized sample);

}  // namespace razuvod::engine
