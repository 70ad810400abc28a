/*
 * Cuts a stream of audio pieces into overlapping feature frames and can hand them from a feeding
 * thread to a reading one. accept_waveform joins the samples kept from last time with the new
 * ones, queues the complete frames and keeps the rest. read takes frames from the queue and sleeps
 * on finished_signal_ while there are none.
 */
#include "wespeaker/feature_pipeline.hpp"

#include <utility>

namespace razuvod::engine {

FeaturePipeline::FeaturePipeline() : fbank_(FEATURE_DIM, SAMPLE_RATE, FRAME_LENGTH, FRAME_SHIFT) {}

void FeaturePipeline::accept_waveform(std::span<const float> samples) {
    std::vector<float> signal;
    signal.reserve(pending_samples_.size() + samples.size());
    signal.insert(signal.end(), pending_samples_.begin(), pending_samples_.end());
    signal.insert(signal.end(), samples.begin(), samples.end());

    // For example, 1000 samples give 4 frames; 640 samples are then dropped and 360 kept, so 40
    // more complete the next frame.
    std::vector<FeatureFrame> frames;
    const std::size_t count = fbank_.compute(signal, frames);
    for (FeatureFrame& frame : frames) {
        frame_queue_.push(std::move(frame));
    }
    frame_count_ += count;

    // What the next frame needs: everything after the last frame step.
    signal.erase(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(FRAME_SHIFT * count));
    pending_samples_ = std::move(signal);
    {
        // Under the lock, so a reader between its empty-queue check and its wait cannot miss
        // the wake-up.
        std::lock_guard lock(mutex_);
        finished_signal_.notify_one();
    }
}

bool FeaturePipeline::read(std::size_t count, std::vector<FeatureFrame>& out) {
    out.clear();
    while (out.size() < count) {
        if (!frame_queue_.is_empty()) {
            out.push_back(frame_queue_.pop());
            continue;
        }
        std::unique_lock lock(mutex_);
        while (true) {
            // Finished input would still yield its queued frames: false comes only once the queue
            // is empty, with out holding the frames read so far.
            if (input_finished_ || !frame_queue_.is_empty()) {
                lock.unlock();
                if (frame_queue_.is_empty()) {
                    return false;
                }
                out.push_back(frame_queue_.pop());
                break;
            }
            finished_signal_.wait(lock);
            if (!frame_queue_.is_empty()) {
                FeatureFrame frame = frame_queue_.pop();
                lock.unlock();
                out.push_back(std::move(frame));
                break;
            }
        }
    }
    return true;
}

void FeaturePipeline::reset() {
    frame_count_ = 0;
    {
        std::lock_guard lock(mutex_);
        input_finished_ = false;
    }
    // Readers woken here see the flag false and, if the queue is still empty, wait again.
    finished_signal_.notify_all();
    pending_samples_.clear();
}

}  // namespace razuvod::engine
