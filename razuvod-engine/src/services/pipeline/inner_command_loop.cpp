/*
 * Runs one task that owns the timing and meter state of a capture and handles commands one at a
 * time, so that state needs no lock. stamp_audio() queues a chunk with a one-shot reply channel
 * and blocks until the loop answers. The loop advances the time lines, feeds the meter, publishes
 * the status and hands the chunk back with its end times. Volume commands go through the same
 * queue, so they take effect in order with the chunks.
 */
#include "services/pipeline/inner_command_loop.hpp"

#include <type_traits>
#include <utility>

#include "error_stack/intake.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"
#include "services/pipeline/audio_pipeline.hpp"

namespace razuvod::engine {

AudioPipelineInner::AudioPipelineInner(std::optional<AdaptiveNoiseGateProcessor> noise_gate,
                                       SharedFlag audio_preprocessing_enabled,
                                       rt::WatchSender<AudioPipelineStatus> status_sender,
                                       std::shared_ptr<CapturedAudio> captured,
                                       AudioDeviceType device_type, const rt::Clock& clock)
    : noise_gate_(std::move(noise_gate)),
      audio_preprocessing_enabled_(std::move(audio_preprocessing_enabled)),
      status_sender_(std::move(status_sender)),
      captured_(std::move(captured)),
      device_type_(device_type),
      clock_(&clock),
      wall_instant_(clock.now()) {}

Result<AudioWithGlobalTime> AudioPipelineInner::receive_audio_from_device(
    AudioSampleUnsized sample) {
    // Comes first because a failure returns here, before the count, the time lines or the meter
    // have moved.
    const Duration duration = RZ_TRY(sample.duration());
    const float peak = chunk_peak(sample);
    captured_->add(sample.frame_count(), sample.spec().sample_rate);

    Duration local_time;
    Duration global_time;
    if (device_type_ == AudioDeviceType::File) {
        file_position_ += duration;
        local_time = global_time = file_position_;
    } else {
        // Adds just the time passed since the previous chunk. If 100 ms of audio arrives 2 s after
        // the last chunk, the local line moves by 0.1 s and the global line by 2 s.
        const rt::Instant now = clock_->now();
        wall_elapsed_ += now - wall_instant_;
        wall_instant_ = now;
        audio_position_ += duration;
        local_time = audio_position_;
        global_time = wall_elapsed_;
    }

    const VolumeMeter::Reading reading = meter_.add(global_time, peak);
    std::optional<float> noise_floor_db;
    std::optional<float> noise_floor_pos;
    // The flag is read for each chunk. Without a gate, or with preprocessing off, both values stay
    // empty and the status update below clears what an earlier chunk left there.
    if (noise_gate_ && flag_on(audio_preprocessing_enabled_)) {
        noise_floor_db = noise_gate_->noise_floor_db();
        noise_floor_pos = noise_floor_position(*noise_floor_db, reading.window_max);
    }
    status_sender_.modify([&](AudioPipelineStatus& status) {
        status.captured_length = captured_->length();
        status.now_volume = reading.level.now_volume;
        status.now_volume_db = reading.level.now_volume_db;
        status.noise_floor_db = noise_floor_db;
        status.noise_floor_pos = noise_floor_pos;
    });
    return AudioWithGlobalTime{
        .sample = std::move(sample), .end = local_time, .global_end = global_time};
}

void AudioPipelineInner::set_volume(float volume) {
    // The level is derived from `volume` alone; meter_ is not touched, so its readings still come
    // from the chunks only.
    const MeterLevel level = meter_level_of_volume(volume);
    status_sender_.modify([&](AudioPipelineStatus& status) {
        status.now_volume = level.now_volume;
        status.now_volume_db = level.now_volume_db;
    });
}

void AudioPipeline::spawn_inner_event_loop(AudioPipelineInner state,
                                           InnerCommandReceiver commands) {
    // The handle is let go: the loop ends when the stamping stage drops its sender.
    (void)rt::spawn("audio pipeline inner loop", [state = std::move(state),
                                                  commands = std::move(commands)]() mutable {
        while (auto received = commands.recv()) {
            std::visit(
                [&](auto& command) {
                    using Command = std::remove_cvref_t<decltype(command)>;
                    if constexpr (std::is_same_v<Command, AudioPipelineInnerCommand::SetVolume>) {
                        state.set_volume(command.volume);
                    } else {
                        // A caller that stopped waiting is not told.
                        (void)command.reply.send(
                            state.receive_audio_from_device(std::move(command.sample)));
                    }
                },
                received->command);
        }
    });
}

Result<AudioWithGlobalTime> stamp_audio(InnerCommandSender& sender, AudioSampleUnsized sample) {
    rt::Oneshot<Result<AudioWithGlobalTime>> reply;
    RZ_TRY(to_error_stack(sender.send(AudioPipelineInnerCommand{
        AudioPipelineInnerCommand::ReceiveAudio{std::move(sample), std::move(reply.sender)}})));
    // Failure has two layers: RZ_TRY returns early on a dropped reply, while an error from the
    // loop itself stays inside `stamped` and leaves through add_caller().
    Result<AudioWithGlobalTime> stamped = RZ_TRY(to_error_stack(reply.receiver.recv()));
    return add_caller(std::move(stamped));
}

}  // namespace razuvod::engine
