#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// A first-in-first-out store of audio chunks of one spec, addressed by frame counts. Chunks
// are moved in without copying; only what leaves is copied.
class AudioQueue {
  public:
    explicit AudioQueue(AudioSpec spec) : spec_(spec) {}

    // Appends the chunk's channels as one chunk. A chunk whose spec differs in any field fails
    // with InvalidAudioFormat (queue spec, chunk spec) and leaves the queue unchanged.
    Result<void> push_sample(AudioSampleUnsized sample);

    // Removes up to `frames` frames from the front as one chunk (everything when fewer are
    // queued; empty channels for 0).
    Result<AudioSampleUnsized> pop_sample(std::size_t frames);

    // A copy of frames [start, min(end, frames())) without removing them; empty channels when
    // that range is empty.
    Result<AudioSampleUnsized> copy_range(std::size_t start, std::size_t end) const;

    // All chunks joined per channel.
    AudioSampleUnsized into_audio_sample() &&;

    // A copy of the first duration_to_frames(duration()) frames: through the single-precision
    // conversion this can be one frame short of frames().
    Result<AudioSampleUnsized> clone_audio_sample() const;

    // frames_to_duration(frames()); fails when the audio spec's rate is 0.
    Result<std::chrono::nanoseconds> duration() const;

    // Multiplies every queued sample by `gain`, in place.
    void scale(float gain);

    const AudioSpec& spec() const noexcept { return spec_; }
    std::size_t frames() const noexcept { return frames_; }
    std::size_t chunk_count() const noexcept { return chunks_.size(); }
    bool empty() const noexcept { return chunks_.empty(); }

  private:
    using Chunk = AudioSampleUnsized::Channels;

    static std::size_t chunk_frames(const Chunk& chunk) {
        return chunk.empty() ? 0 : chunk.front().size();
    }

    std::deque<Chunk> chunks_;
    AudioSpec spec_;
    std::size_t frames_ = 0;
};

}  // namespace razuvod::engine
