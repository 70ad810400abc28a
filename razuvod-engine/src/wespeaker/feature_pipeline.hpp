#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "wespeaker/blocking_queue.hpp"
#include "wespeaker/fbank.hpp"

namespace razuvod::engine {

// A streaming front end over Fbank(80, 16000, 400, 160): audio arrives in pieces, every frame
// that becomes complete is queued, and the samples that the next frame still needs are kept.
class FeaturePipeline {
  public:
    static constexpr std::size_t FEATURE_DIM = 80;
    static constexpr std::size_t SAMPLE_RATE = 16000;
    static constexpr std::size_t FRAME_LENGTH = 400;
    static constexpr std::size_t FRAME_SHIFT = 160;

    FeaturePipeline();
    FeaturePipeline(const FeaturePipeline&) = delete;
    FeaturePipeline& operator=(const FeaturePipeline&) = delete;

    // Appends audio and queues every frame that becomes complete.
    void accept_waveform(std::span<const float> samples);

    // Replaces out with the next `count` frames and returns true once it holds them all. While
    // the queue is empty it waits for another thread's accept_waveform; it would return false
    // only for finished input, which nothing marks, so callers read only frames already queued.
    bool read(std::size_t count, std::vector<FeatureFrame>& out);

    // Starts a new utterance: no pending samples, frame count 0. Queued frames stay; callers
    // read them all before they reset.
    void reset();

    std::size_t feature_dim() const noexcept { return FEATURE_DIM; }
    // Frames produced since the last reset.
    std::size_t frame_count() const noexcept { return frame_count_; }
    std::size_t pending_sample_count() const noexcept { return pending_samples_.size(); }
    std::size_t queued_frame_count() const { return frame_queue_.len(); }

  private:
    Fbank fbank_;
    std::vector<float> pending_samples_;
    std::size_t frame_count_ = 0;
    BlockingQueue<FeatureFrame> frame_queue_{std::numeric_limits<std::size_t>::max()};
    std::mutex mutex_;
    bool input_finished_ = false;  // under mutex_
    std::condition_variable finished_signal_;
};

}  // namespace razuvod::engine
