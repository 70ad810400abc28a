/*
 * Stores audio as a queue of per-channel chunks and keeps a running frame total beside it. Pushing
 * adds to both and popping takes from both, so the total must match the sum of the chunk lengths;
 * the clamps in the reading methods rely on it. Reads by range or as a whole walk the chunks from
 * the front and join them channel by channel.
 */
#include "audio/queue.hpp"

#include <algorithm>

#include "audio/frame_time.hpp"
#include "error/engine_error.hpp"

namespace razuvod::engine {

Result<void> AudioQueue::push_sample(AudioSampleUnsized sample) {
    if (sample.spec() != spec_) {
        return fail(EngineError::invalid_audio_format(spec_, sample.spec()));
    }
    // Read before the move below, which gives the channels away.
    const std::size_t frames = sample.frame_count();
    chunks_.push_back(std::move(sample).into_samples());
    frames_ += frames;
    return {};
}

Result<AudioSampleUnsized> AudioQueue::pop_sample(std::size_t frames) {
    Chunk out(spec_.channels);
    // A request may exceed what is queued; capping it keeps the reservation to what can be
    // delivered.
    const std::size_t wanted = std::min(frames, frames_);
    for (auto& channel : out) {
        channel.reserve(wanted);
    }
    std::size_t taken = 0;
    // With two chunks of 480 and a request of 600, the first goes out whole, then 120 come from
    // the second and its other 360 stay in front.
    while (taken < frames && !chunks_.empty()) {
        Chunk& front = chunks_.front();
        const std::size_t length = chunk_frames(front);
        const std::size_t needed = frames - taken;
        if (length > needed) {
            // Take the head of every channel and leave the rest in place as the new front.
            for (std::size_t c = 0; c < out.size() && c < front.size(); ++c) {
                auto split = front[c].begin() + static_cast<std::ptrdiff_t>(needed);
                out[c].insert(out[c].end(), front[c].begin(), split);
                front[c].erase(front[c].begin(), split);
            }
            taken = frames;
        } else {
            for (std::size_t c = 0; c < out.size() && c < front.size(); ++c) {
                out[c].insert(out[c].end(), front[c].begin(), front[c].end());
            }
            taken += length;
            chunks_.pop_front();
        }
    }
    // Subtracts what was taken, not what was asked, or a short queue would wrap the unsigned
    // total.
    frames_ -= taken;
    return add_caller(AudioSampleUnsized::create(std::move(out), spec_));
}

Result<AudioSampleUnsized> AudioQueue::copy_range(std::size_t start, std::size_t end) const {
    const std::size_t last = std::min(end, frames_);
    // A start at or past the end gives 0 here instead of wrapping below zero.
    const std::size_t length = last > start ? last - start : 0;
    Chunk out(spec_.channels);
    for (auto& channel : out) {
        channel.reserve(length);
    }
    if (length > 0) {
        std::size_t chunk_start = 0;
        for (const Chunk& chunk : chunks_) {
            const std::size_t chunk_end = chunk_start + chunk_frames(chunk);
            if (chunk_start >= last) {
                break;
            }
            if (chunk_end > start) {
                // Turns queue positions into chunk positions: for range 400 to 600 over chunks of
                // 480, the first gives 400 to 480 and the second 0 to 120.
                const std::size_t from = std::max(start, chunk_start) - chunk_start;
                const std::size_t to = std::min(last, chunk_end) - chunk_start;
                for (std::size_t c = 0; c < out.size() && c < chunk.size(); ++c) {
                    out[c].insert(out[c].end(),
                                  chunk[c].begin() + static_cast<std::ptrdiff_t>(from),
                                  chunk[c].begin() + static_cast<std::ptrdiff_t>(to));
                }
            }
            chunk_start = chunk_end;
        }
    }
    return add_caller(AudioSampleUnsized::create(std::move(out), spec_));
}

AudioSampleUnsized AudioQueue::into_audio_sample() && {
    Chunk out(spec_.channels);
    for (auto& channel : out) {
        channel.reserve(frames_);
    }
    for (Chunk& chunk : chunks_) {
        for (std::size_t c = 0; c < out.size() && c < chunk.size(); ++c) {
            out[c].insert(out[c].end(), chunk[c].begin(), chunk[c].end());
        }
    }
    // Leaves the moved-from queue empty with a matching total.
    chunks_.clear();
    frames_ = 0;
    return AudioSampleUnsized(std::move(out), spec_);
}

Result<AudioSampleUnsized> AudioQueue::clone_audio_sample() const {
    const auto duration = RZ_TRY(this->duration());
    const std::size_t frames = std::min(duration_to_frames(duration, spec_.sample_rate), frames_);
    return add_caller(copy_range(0, frames));
}

Result<std::chrono::nanoseconds> AudioQueue::duration() const {
    return add_caller(frames_to_duration(frames_, spec_.sample_rate));
}

// Nothing is clamped: a gain above 1 can carry samples past full scale.
void AudioQueue::scale(float gain) {
    for (Chunk& chunk : chunks_) {
        for (auto& channel : chunk) {
            for (float& sample : channel) {
                sample *= gain;
            }
        }
    }
}

}  // namespace razuvod::engine
