/*
 * Builds and transforms planar float chunks while keeping the channel vectors and the spec in
 * step. Outside data enters through create, which checks the counts and lengths; mono and resample
 * then replace the samples and update the matching spec field together. copy_range leaves its
 * source alone and passes its copies through create again.
 */
#include "audio/sample_unsized.hpp"

#include <algorithm>

#include "audio/audio_utils.hpp"
#include "audio/frame_time.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {
constexpr std::string_view SAMPLE_LOG_TARGET = "razuvod_engine::audio::sample";
}

Result<AudioSampleUnsized> AudioSampleUnsized::create(Channels samples, AudioSpec spec) {
    // With spec.channels at 2 and one vector this fails with (2, 1). No vectors and a channel
    // count of 0 pass as an empty chunk.
    if (samples.size() != spec.channels) {
        return fail(EngineError::invalid_channel_count(spec.channels, samples.size()));
    }
    if (!samples.empty()) {
        const std::size_t expected = samples.front().size();
        for (const auto& channel : samples) {
            if (channel.size() != expected) {
                return fail(EngineError::invalid_samples(expected, channel.size()));
            }
        }
    }
    return AudioSampleUnsized(std::move(samples), spec);
}

std::size_t AudioSampleUnsized::frame_count() const noexcept {
    return samples_.empty() ? 0 : samples_.front().size();
}

void AudioSampleUnsized::mono() {
    std::vector<float> mixed = AudioUtils::convert_to_mono(samples_);
    Channels channels;
    // The vector is moved in because building Channels from a braced list would copy the samples.
    channels.push_back(std::move(mixed));
    samples_ = std::move(channels);
    spec_.channels = 1;
}

void AudioSampleUnsized::resample(std::uint32_t target_rate) {
    Channels resampled;
    resampled.reserve(samples_.size());
    for (const auto& channel : samples_) {
        // Every channel is converted from the old rate, so spec_.sample_rate may be overwritten
        // only after the loop.
        resampled.push_back(AudioUtils::resample_channel(channel, spec_.sample_rate, target_rate));
    }
    samples_ = std::move(resampled);
    spec_.sample_rate = target_rate;
}

Result<std::chrono::nanoseconds> AudioSampleUnsized::duration() const {
    return add_caller(frames_to_duration(frame_count(), spec_.sample_rate));
}

Result<AudioSampleUnsized> AudioSampleUnsized::copy_range(std::size_t start,
                                                          std::size_t end) const {
    if (end < start) {
        RZ_ERROR(SAMPLE_LOG_TARGET, "Invalid range: start:{} , end: {}", start, end);
        return fail(EngineError::invalid_range(start, end));
    }
    // An end past the chunk is clamped: with 100 frames, [20, 150) yields 80 frames. A start of
    // exactly 100 passes and gives empty channels, while 120 fails in the loop with (100, 120),
    // the channel length first.
    const std::size_t last = std::min(end, frame_count());
    Channels copies;
    copies.reserve(samples_.size());
    for (const auto& channel : samples_) {
        if (channel.size() < start) {
            RZ_ERROR(SAMPLE_LOG_TARGET, "Invalid samples: expected: <{}, found: {}>",
                     channel.size(), start);
            return fail(EngineError::invalid_samples(channel.size(), start));
        }
        if (channel.size() < last) {
            RZ_ERROR(SAMPLE_LOG_TARGET, "Invalid samples: expected: <{}, found: {}>",
                     channel.size(), last);
            return fail(EngineError::invalid_samples(channel.size(), last));
        }
        // Equals last when the channels have equal lengths; taking the maximum keeps the iterator
        // pair from running backwards.
        const std::size_t copy_end = std::max(start, last);
        copies.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(start),
                            channel.begin() + static_cast<std::ptrdiff_t>(copy_end));
    }
    return add_caller(create(std::move(copies), spec_));
}

}  // namespace razuvod::engine
