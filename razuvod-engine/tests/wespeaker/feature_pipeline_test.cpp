/*
 * Checks the path from audio pieces of varying size to feature frames, and the blocking queue on
 * its own. Samples are collected until whole frames can be computed, the frames wait in a queue,
 * and the samples that later frames still need stay pending. A read may run on another thread and
 * wait for frames that have not arrived yet.
 */
#include "wespeaker/feature_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "wespeaker/blocking_queue.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAreArray;

std::vector<float> tone(std::size_t count, double hz) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * hz * i / 16000.0));
    }
    return samples;
}

// The reference computes the frames in one go, without any pipeline, using the same 400-sample
// frames and 160-sample shift.
std::vector<FeatureFrame> frames_of(const std::vector<float>& samples) {
    std::vector<FeatureFrame> frames;
    Fbank(80, 16000, 400, 160).compute(samples, frames);
    return frames;
}

TEST(FeaturePipeline, QueuesWholeFramesAndKeepsTheOverlap) {
    const std::vector<float> samples = tone(1040, 440.0);
    FeaturePipeline pipeline;
    pipeline.reset();

    // 1000 samples give 1 + 600 / 160 = 4 frames. These move the start on by 4 · 160 = 640
    // samples, so 360 stay pending.
    pipeline.accept_waveform(std::span(samples).first(1000));
    EXPECT_EQ(pipeline.frame_count(), 4u);
    EXPECT_EQ(pipeline.queued_frame_count(), 4u);
    EXPECT_EQ(pipeline.pending_sample_count(), 360u);

    // The 40 new samples complete a fifth frame of 400, and 400 - 160 = 240 remain as overlap.
    pipeline.accept_waveform(std::span(samples).subspan(1000));
    EXPECT_EQ(pipeline.frame_count(), 5u);
    EXPECT_EQ(pipeline.pending_sample_count(), 240u);

    // The pieces give the frames of the whole signal.
    std::vector<FeatureFrame> read;
    ASSERT_TRUE(pipeline.read(5, read));
    EXPECT_THAT(read, ElementsAreArray(frames_of(samples)));
    EXPECT_EQ(pipeline.queued_frame_count(), 0u);
}

TEST(FeaturePipeline, FewerSamplesThanAFrameStayPending) {
    FeaturePipeline pipeline;
    pipeline.accept_waveform(tone(399, 440.0));
    EXPECT_EQ(pipeline.queued_frame_count(), 0u);
    EXPECT_EQ(pipeline.pending_sample_count(), 399u);
}

TEST(FeaturePipeline, AfterResetTheNextFrameStartsAtTheFirstNewSample) {
    FeaturePipeline pipeline;
    pipeline.accept_waveform(tone(700, 300.0));
    std::vector<FeatureFrame> read;
    // Empties the queue before the reset, so the frame read later can come only from the fresh
    // signal.
    ASSERT_TRUE(pipeline.read(pipeline.queued_frame_count(), read));
    pipeline.reset();
    EXPECT_EQ(pipeline.frame_count(), 0u);
    EXPECT_EQ(pipeline.pending_sample_count(), 0u);

    const std::vector<float> fresh = tone(400, 1200.0);
    pipeline.accept_waveform(fresh);
    ASSERT_TRUE(pipeline.read(1, read));
    EXPECT_THAT(read, ElementsAreArray(frames_of(fresh)));
}

TEST(FeaturePipeline, ReadOfNothingSucceedsAndClearsTheOutput) {
    FeaturePipeline pipeline;
    std::vector<FeatureFrame> read{FeatureFrame{1.0f}};
    EXPECT_TRUE(pipeline.read(0, read));
    EXPECT_TRUE(read.empty());
}

TEST(FeaturePipeline, WaitingReaderWakesWhenAudioArrives) {
    FeaturePipeline pipeline;
    std::vector<FeatureFrame> read;
    bool complete = false;
    // The reader may start before or after the audio arrives; both orders must end with two
    // frames, as 560 samples hold exactly that many.
    std::thread reader([&] { complete = pipeline.read(2, read); });
    pipeline.accept_waveform(tone(560, 500.0));
    // Joining first makes it valid to read `complete` and `read`, which the other thread writes
    // without a lock.
    reader.join();
    EXPECT_TRUE(complete);
    EXPECT_EQ(read.size(), 2u);
}

TEST(BlockingQueue, HandsItemsOverInOrderThroughASmallCapacity) {
    // With room for one item the producer has to wait again and again for the consumer, so both
    // sides of the blocking are exercised.
    BlockingQueue<int> queue(1);
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) {
            queue.push(i);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(queue.pop(), i);
    }
    producer.join();
    EXPECT_TRUE(queue.is_empty());
    EXPECT_EQ(queue.len(), 0u);
}

}  // namespace
}  // namespace razuvod::engine
