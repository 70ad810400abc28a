#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// One chunk of audio as it moves through the system: 32-bit float samples held per channel
// (planar), with the audio spec that describes them. Whatever `spec.bits_per_sample` and
// `spec.sample_format` say, the samples are floats in memory; those two fields only describe
// the source and travel along unchanged.
//
// Invariants kept by every operation: one vector per `spec.channels`, all of one length (the
// frame count). Chunks are moved between stages; copies are made only where an operation says.
class AudioSampleUnsized {
  public:
    using Channels = std::vector<std::vector<float>>;

    // Fails with InvalidChannelCount (spec.channels, vector count) when the counts differ, else
    // with InvalidSamples (first length, first differing length) when a channel's length
    // differs from the first one's.
    static Result<AudioSampleUnsized> create(Channels samples, AudioSpec spec);

    const Channels& samples() const noexcept { return samples_; }
    const AudioSpec& spec() const noexcept { return spec_; }
    // The length of the first channel; 0 without channels.
    std::size_t frame_count() const noexcept;
    // One channel's samples, to change in place (their number cannot change).
    std::span<float> channel_mut(std::size_t index) { return samples_.at(index); }
    // Gives up the channel vectors without copying them.
    Channels into_samples() && { return std::move(samples_); }

    // Mixes the channels down to one (AudioUtils::convert_to_mono); spec.channels becomes 1.
    void mono();
    // Resamples every channel to `target_rate` (AudioUtils::resample_channel) and sets the
    // rate. Callers call it only when the rates differ.
    void resample(std::uint32_t target_rate);

    // frame_count / sample_rate computed in single precision, to the nearest nanosecond.
    // Fails with InvalidSampleRate when the rate is 0.
    Result<std::chrono::nanoseconds> duration() const;

    // Frames [start, min(end, frame_count)) of every channel, with the same spec. An end before
    // the start fails with InvalidRange, a start beyond the chunk with InvalidSamples; both are
    // logged at error level before they are returned.
    Result<AudioSampleUnsized> copy_range(std::size_t start, std::size_t end) const;

    // A complete WAV file (WAVE_FORMAT_EXTENSIBLE, 32-bit IEEE float, the chunk's own channel
    // count and rate) in memory.
    Result<std::vector<std::uint8_t>> as_wav() const;

  private:
    friend class AudioQueue;

    // For callers that built the channels with equal lengths themselves.
    AudioSampleUnsized(Channels samples, AudioSpec spec) noexcept
        : samples_(std::move(samples)), spec_(spec) {}

    Channels samples_;
    AudioSpec spec_;
};

}  // namespace razuvod::engine
