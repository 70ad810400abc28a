#include "pyannote/split/pyannote_vad.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "scripted_model.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;
using testing::Script;
using testing::ScriptedModel;
using namespace std::chrono_literals;

const AudioSpec STEREO_48K{.channels = 2, .sample_rate = 48000, .bits_per_sample = 32};

PyannoteVAD make_vad(std::shared_ptr<Script> script) {
    auto vad = PyannoteVAD::create(
        pyannote::share_segmentation_model(std::make_unique<ScriptedModel>(std::move(script))),
        STEREO_48K);
    EXPECT_TRUE(vad.has_value());
    return *std::move(vad);
}

TEST(PyannoteVAD, ThresholdFollowsTranscriptionSpeedAndLlmBacklog) {
    struct Case {
        std::chrono::milliseconds audio;
        std::chrono::milliseconds processing;
        std::size_t llm_waiting;
        float adaptive;
        float effective;
    };
    // Each row applies to the state the previous rows left.
    const Case cases[] = {
        {10s, 9s, 0, 9.0F, 9.0F},      // slow (ratio 0.9): the processing time
        {10s, 9s, 3, 9.0F, 23.0F},     // three LLM requests waiting: floor 23 s
        {10s, 5s, 1, 5.0F, 10.0F},     // fast: shrinks towards the processing time; floor 10 s
        {10s, 7s, 2, 5.0F, 16.0F},     // fast and longer: unchanged; floor 16 s
        {30s, 25s, 0, 23.0F, 23.0F},   // slower than 23 s: capped at 23 s
        {100s, 25s, 0, 23.0F, 23.0F},  // over 23 s but fast: unchanged
        {0s, 1s, 0, 2.0F, 2.0F},       // no audio counts as 0.1 s; raised to the 2 s minimum
    };
    PyannoteVAD vad = make_vad(std::make_shared<Script>());
    EXPECT_FLOAT_EQ(vad.adaptive_threshold(), 2.0F);
    EXPECT_FLOAT_EQ(vad.effective_threshold(), 2.0F);
    for (const Case& c : cases) {
        ASSERT_TRUE(vad.change_threshold({c.audio, c.processing}, c.llm_waiting).has_value());
        EXPECT_FLOAT_EQ(vad.adaptive_threshold(), c.adaptive) << c.processing.count();
        EXPECT_FLOAT_EQ(vad.effective_threshold(), c.effective) << c.processing.count();
    }
    EXPECT_TRUE(std::move(vad).finalize().has_value());
}

// Stereo 48 kHz audio in 1-second chunks through the chain: the model sees 16 kHz mono
// windows; groups keep the input format; the backlog ends at zero.
TEST(PyannoteVAD, ChainCutsWindowsIntoGroups) {
    auto script = std::make_shared<Script>();
    script->windows = {
        {{1.0F, 4.0F, "speaker_1"}, {4.0F, 6.0F, "speaker_2"}},
        {},
        {{0.0F, 5.0F, "speaker_3"}},
    };
    PyannoteVAD vad = make_vad(script);

    rt::FakeClock clock;
    rt::Channel<AudioWithGlobalTime> input(100);
    auto line = vad.chain(AudioChain<AudioWithGlobalTime>(std::move(input.receiver), 4, clock));
    rt::Receiver<std::vector<TranscriptAudioGroup>> output = line.take_receiver();

    for (int second = 1; second <= 25; ++second) {
        auto sample = AudioSampleUnsized::create(
            {std::vector<float>(48000, 0.1F), std::vector<float>(48000, -0.1F)}, STEREO_48K);
        ASSERT_TRUE(sample.has_value());
        const std::chrono::nanoseconds end = std::chrono::seconds(second);
        ASSERT_TRUE(
            input.sender.send(AudioWithGlobalTime{*std::move(sample), end, end}).has_value());
    }
    { auto closing = std::move(input.sender); }

    std::vector<std::pair<long, std::uint64_t>> groups;
    while (auto batch = output.recv()) {
        for (const TranscriptAudioGroup& group : *batch) {
            EXPECT_EQ(group.audio.spec(), STEREO_48K);
            groups.emplace_back(std::lround(static_cast<double>(group.audio.frame_count()) / 48.0),
                                group.group_key);
        }
    }
    for (auto& handle : line.stage_handles) {
        auto joined = handle.join();
        ASSERT_TRUE(joined.has_value());
        EXPECT_TRUE(joined->has_value()) << joined->error().to_string();
    }
    EXPECT_THAT(groups,
                ElementsAre(std::pair{3000L, 0U}, std::pair{2000L, 1U}, std::pair{5000L, 0U}));
    EXPECT_THAT(script->seen_samples, ElementsAre(160000U, 160000U, 80000U));

    ASSERT_EQ(line.duration_receivers.size(), 2U);
    std::chrono::nanoseconds last_backlog = 1s;
    while (auto report = line.duration_receivers[1].try_recv()) {
        last_backlog = *report;
    }
    EXPECT_EQ(last_backlog, 0ns);
}

}  // namespace
}  // namespace razuvod::engine
