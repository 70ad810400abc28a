/*
 * Brings audio chunks of one format into another, and lets a sender that expects a fixed format be
 * fed with chunks of other formats. A spawned task receives each chunk from a bounded channel,
 * converts it and forwards it in arrival order, while the caller keeps just the channel's sending
 * end.
 */
#include "services/pipeline/format_adapter.hpp"

#include <utility>

#include "audio/decoder/channel_converter.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
Result<AudioSampleUnsized> convert_to_format(AudioSampleUnsized sample, const AudioSpec& target) {
    if (sample.spec() == target) {
        return sample;
    }
    if (sample.spec().sample_rate != target.sample_rate) {
        sample.resample(target.sample_rate);
    }
    // Read after resampling but before into_samples() consumes the sample and its spec.
    const std::uint32_t channels = sample.spec().channels;
    AudioSampleUnsized::Channels samples = std::move(sample).into_samples();
    if (channels != target.channels) {
        samples = ChannelConverter::convert_channels(samples, channels, target.channels);
    }
    // Both steps are done by now, so the samples match `target`: 44100 Hz mono bound for 48000 Hz
    // stereo is resampled first, then widened from 1 channel to 2.
    return AudioSampleUnsized::create(std::move(samples), target);
}

AudioSender adapt_to_format(AudioSender output, const AudioSpec& target) {
    rt::Channel<AudioSampleUnsized> input(RAW_CHUNK_CAPACITY);
    // The task's handle is let go: it ends with its input or its output.
    (void)rt::spawn("audio format adapter", [receiver = std::move(input.receiver),
                                             output = std::move(output), target]() mutable {
        while (auto sample = receiver.recv()) {
            auto converted = convert_to_format(std::move(*sample), target);
            if (!converted) {
                RZ_ERROR(TRANSCRIBE_PIPELINE_MODULE, "Failed to convert replacement audio: {}",
                         converted.error());
                return;
            }
            if (!output.send(std::move(*converted))) {
                return;
            }
        }
    });
    return std::move(input.sender);
}

}  // namespace razuvod::engine
