// The LLM micro-benchmark. Every test case runs in a process of its own, so the process-wide
// start marker, slots and REAL_WORK_PRIORITY start fresh in each.

#include "llm/provider/llama_cpp/microbench/microbench.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ggml/device.hpp"
#include "ggml_util/device_selection.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "log/testing/log_capture.hpp"
#include "testing/ggml_cpu_device.hpp"

namespace razuvod::engine::llm {
namespace {

using namespace std::chrono_literals;
using Kind = MicrobenchError::Kind;
using Fields = std::vector<std::pair<std::string, std::string>>;
using ProfileOutcome = std::expected<LlmMicrobenchProfileResult, MicrobenchError>;

// The same text serves as the error of each cancelled device and as the fatal error of the run.
const std::string CANCELLED(LLM_MICROBENCH_CANCELLED_TEXT);

// The ggml index is the device index plus 10, so mixing up the two shows: index 1 gives 11. No
// backend has such a device, so opening one fails.
GGMLDeviceInfo stand_in_gpu(std::string name, std::uint64_t index) {
    return GGMLDeviceInfo{
        std::move(name), ggml::Backend::Vulkan, ggml::GGMLDeviceType::DiscreteGpu, 0, index,
        index + 10};
}

using test_support::ggml_cpu_device;

// Builds a complete record so that whole results can be compared; both rates grow with the score.
LlmMicrobenchProfileResult scored(const MicrobenchProfile& profile, float score) {
    return LlmMicrobenchProfileResult{profile, 1, 80.0f * score, 8.0f * score, score};
}

// A stand-in profile run that answers from a table keyed by device name and profile name, and
// records every call.
struct StandInBench {
    // A profile run without an entry here makes at() throw, so a test lists exactly the runs it
    // expects to reach.
    std::map<std::pair<std::string, std::string>, ProfileOutcome> answers;
    std::vector<std::string> calls;

    // The returned function holds this object's address, so the object must outlive every use of
    // it.
    ProfileBench bench() {
        return [this](const GGMLDeviceInfo& device, const MicrobenchProfile& profile,
                      BudgetSeconds budget) -> ProfileOutcome {
            // Recorded before the lookup, so a call without an answer still appears in the list.
            calls.push_back(device.name + "/" + profile.name);
            // The caller has to grant 1.5 seconds for p0 and 2 seconds for any other profile.
            EXPECT_FLOAT_EQ(budget.count(), profile == MicrobenchProfile::p0() ? 1.5f : 2.0f);
            return answers.at({device.name, profile.name});
        };
    }
};

using LlmMicrobenchTest = log::testing::LogCaptureTest;

TEST_F(LlmMicrobenchTest, WithoutAGpuMeasuresNothingAndEndsCompletedOnce) {
    // This test uses the machine's real device list, so its expectations hold only where that list
    // is empty.
    if (!microbench_gpu_devices().empty()) {
        GTEST_SKIP() << "this machine has a GPU device";
    }
    auto receiver = microbench_state_receiver();
    auto task = start_microbench();
    ASSERT_TRUE(task.has_value());
    // The run happens in the task, so the state and the cache are final only after joining it.
    ASSERT_TRUE(task->join().has_value());

    EXPECT_FALSE(is_microbench_running());
    EXPECT_TRUE(get_cached_microbench_results().empty());
    EXPECT_EQ(get_microbench_fatal_error(), std::nullopt);
    EXPECT_EQ(receiver.get(), (BenchWatchState{BenchWatchState::Phase::Finished, std::nullopt,
                                               BenchWatchState::Outcome::Completed}));
    // At most one run per process, also after it ended.
    EXPECT_FALSE(start_microbench().has_value());
}

// Device a finishes both profiles, b finishes p0 and is cancelled in p1, and c must never be
// started.
TEST(LlmMicrobenchDevices, CancellationBetweenP0AndP1EndsThisAndEveryLaterDevice) {
    const std::vector<GGMLDeviceInfo> devices{stand_in_gpu("a", 0), stand_in_gpu("b", 1),
                                              stand_in_gpu("c", 2)};
    const MicrobenchProfile p0 = MicrobenchProfile::p0();
    const MicrobenchProfile p1 = MicrobenchProfile::p1();
    StandInBench stand_in;
    // "0.2B" is the name of p0 and "1B" the name of p1.
    stand_in.answers.emplace(std::pair{"a", "0.2B"}, scored(p0, 2.0f));
    stand_in.answers.emplace(std::pair{"a", "1B"}, scored(p1, 1.0f));
    stand_in.answers.emplace(std::pair{"b", "0.2B"}, scored(p0, 1.5f));
    stand_in.answers.emplace(std::pair{"b", "1B"},
                             std::unexpected(MicrobenchError{Kind::Cancelled}));

    const auto results = measure_llm_microbench_devices(devices, stand_in.bench());

    EXPECT_EQ(stand_in.calls, (std::vector<std::string>{"a/0.2B", "a/1B", "b/0.2B", "b/1B"}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].p0, scored(p0, 2.0f));
    EXPECT_EQ(results[0].p1, scored(p1, 1.0f));
    EXPECT_EQ(results[0].error, std::nullopt);
    // The finished p0 stays; p1 is absent.
    EXPECT_EQ(results[1].device, "b");
    EXPECT_EQ(results[1].ggml_device_index, 11u);
    EXPECT_EQ(results[1].p0, scored(p0, 1.5f));
    EXPECT_EQ(results[1].p1, std::nullopt);
    EXPECT_EQ(results[1].error, CANCELLED);
    EXPECT_EQ(results[2].device, "c");
    // A device that was never measured still gets an entry with a placeholder p0, so results line
    // up one to one with the devices.
    EXPECT_EQ(results[2].p0, LlmMicrobenchProfileResult::placeholder(p0));
    EXPECT_EQ(results[2].p1, std::nullopt);
    EXPECT_EQ(results[2].error, CANCELLED);
    // No job wrapper ran here, so the measuring function itself records the cancellation as the
    // fatal error.
    EXPECT_EQ(get_microbench_fatal_error(), CANCELLED);
}

TEST_F(LlmMicrobenchTest, DeviceErrorsEndOnlyTheirDeviceAndALowP0SkipsP1) {
    const std::vector<GGMLDeviceInfo> devices{stand_in_gpu("slow", 0), stand_in_gpu("broken", 1),
                                              stand_in_gpu("p1 fails", 2)};
    const MicrobenchProfile p0 = MicrobenchProfile::p0();
    StandInBench stand_in;
    // Just under the limit of 1.0, so p1 is skipped. There is no "1B" answer for this device, and
    // a wrong call would throw.
    stand_in.answers.emplace(std::pair{"slow", "0.2B"}, scored(p0, 0.99f));
    stand_in.answers.emplace(std::pair{"broken", "0.2B"},
                             std::unexpected(MicrobenchError{Kind::MulMatFailed}));
    // Exactly 1.0 is enough for p1 to run.
    stand_in.answers.emplace(std::pair{"p1 fails", "0.2B"}, scored(p0, 1.0f));
    stand_in.answers.emplace(
        std::pair{"p1 fails", "1B"},
        std::unexpected(MicrobenchError{Kind::ComputeFailed, "warmup", -1, "failed"}));

    std::vector<LlmMicrobenchDeviceResult> results;
    // The lambda stores the results and also returns them, so the cached copy can be compared with
    // what was measured.
    run_llm_microbench_job(
        [&] { return results = measure_llm_microbench_devices(devices, stand_in.bench()); });

    EXPECT_EQ(stand_in.calls, (std::vector<std::string>{"slow/0.2B", "broken/0.2B", "p1 fails/0.2B",
                                                        "p1 fails/1B"}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].p1, std::nullopt);
    // Skipping p1 after a low score is not an error.
    EXPECT_EQ(results[0].error, std::nullopt);
    EXPECT_EQ(results[1].p0, LlmMicrobenchProfileResult::placeholder(p0));
    EXPECT_EQ(results[1].error, "ggml_mul_mat failed");
    EXPECT_EQ(results[2].p0, scored(p0, 1.0f));
    EXPECT_EQ(results[2].p1, std::nullopt);
    // The text is put together from the stage "warmup", the code -1 and the message "failed".
    EXPECT_EQ(results[2].error, "warmup compute failed (-1): failed");
    EXPECT_EQ(get_cached_microbench_results(), results);
    // Device errors do not make the run fail.
    EXPECT_EQ(microbench_state_receiver().get(),
              (BenchWatchState{BenchWatchState::Phase::Finished, std::nullopt,
                               BenchWatchState::Outcome::Completed}));

    std::vector<Fields> summaries;
    for (const auto& event : sink->events()) {
        if (event.message == "LLM microbench device summary") {
            summaries.push_back(event.fields);
        }
        if (event.message == "LLM microbench finished") {
            // The first two fields are left out of the comparison. The slow device counts as ok
            // although p1 was skipped, which gives 1 ok and 2 errors.
            EXPECT_EQ(Fields(event.fields.begin() + 2, event.fields.end()),
                      (Fields{{"device_count", "3"}, {"ok_count", "1"}, {"error_count", "2"}}));
        }
    }
    ASSERT_EQ(summaries.size(), 3u);
    // The index is 0 + 10, and an absent error is logged as an empty string.
    EXPECT_EQ(summaries[0], (Fields{{"engine", "llama_cpp"},
                                    {"device", "slow"},
                                    {"backend", "Vulkan"},
                                    {"ggml_device_index", "10"},
                                    {"p0_score", "0.99"},
                                    {"p1_measured", "false"},
                                    {"p1_valid", "false"},
                                    {"error", ""}}));
}

// An exception from the measuring function must not leave the job. It is turned into the fatal
// error with a fixed prefix, and the outcome becomes Failed.
TEST(LlmMicrobenchJob, AnEscapingFailureIsTheFatalErrorWithNoResults) {
    run_llm_microbench_job([]() -> std::vector<LlmMicrobenchDeviceResult> {
        throw std::runtime_error("device vanished");
    });

    EXPECT_EQ(get_microbench_fatal_error(), "LLM microbench panicked: device vanished");
    EXPECT_TRUE(get_cached_microbench_results().empty());
    EXPECT_EQ(microbench_state_receiver().get().outcome, BenchWatchState::Outcome::Failed);
}

TEST(LlmMicrobenchDevices, RealWorkBeforeTheRunCancelsEveryDevice) {
    request_real_work_priority();
    // The flag stays set for the life of a process; later tests in this one need it clear.
    struct ClearPriority {
        // Runs on every way out of the test, including the early return of a failed ASSERT.
        ~ClearPriority() { REAL_WORK_PRIORITY.store(false); }
    } const clear_priority;
    const std::vector<GGMLDeviceInfo> devices{stand_in_gpu("a", 0), stand_in_gpu("b", 1)};
    StandInBench stand_in;

    run_llm_microbench_job(
        [&] { return measure_llm_microbench_devices(devices, stand_in.bench()); });

    EXPECT_TRUE(stand_in.calls.empty());
    const auto results = get_cached_microbench_results();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        EXPECT_EQ(result.error, CANCELLED);
    }
    // Cancelled is kept apart from Failed, so a run that gave way does not look like a broken one.
    EXPECT_EQ(microbench_state_receiver().get().outcome, BenchWatchState::Outcome::Cancelled);
    // The profile run itself gives way as well.
    auto benched = bench_profile_on_device(ggml_cpu_device(), MicrobenchProfile::p0(), 1.5s);
    ASSERT_FALSE(benched.has_value());
    EXPECT_EQ(benched.error().text(), "Microbench cancelled due to real work priority");
}

TEST(LlmMicrobenchOnDevice, DecodeOnTheCpuComputesTheRealGraph) {
    // 300 ms gives a whole pass on an idle machine. The warm-up counts against the budget and
    // the first computation touches the fresh buffers, so on a busy one a run can end before a
    // whole pass: then the budget doubles, up to 2.4 s.
    float best = 0.0f;
    // Tries 300, 600, 1200 and 2400 ms and stops at the first non-zero rate. A rate of zero means
    // that no whole pass was finished, which is not an error.
    for (auto budget = 300ms; budget <= 2400ms && best == 0.0f; budget *= 2) {
        auto rate =
            bench_mode(ggml_cpu_device(), MicrobenchProfile::p0(), MicrobenchMode::Decode, budget);
        ASSERT_TRUE(rate.has_value()) << rate.error().text();
        best = *rate;
    }
    EXPECT_GT(best, 0.0f);

    // Too small a budget measures nothing and touches no device.
    auto skipped = bench_mode(stand_in_gpu("gone", 99), MicrobenchProfile::p0(),
                              MicrobenchMode::Prefill, 49ms);
    // This device does not exist, so success with a zero rate shows that it was never opened.
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(*skipped, 0.0f);

    auto gone = bench_mode(stand_in_gpu("gone", 99), MicrobenchProfile::p0(),
                           MicrobenchMode::Prefill, 60ms);
    // At 60 ms the same device is opened and fails, so the smallest accepted budget lies above 49
    // ms and at or below 60 ms.
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().text(), "ggml_backend_dev_init returned NULL");
}

TEST(LlmMicrobenchRecords, ScoreCountsOnlyPositiveFiniteRates) {
    // Measured against the 80 and 8 per point used in scored(), this pair doubles one rate and the
    // next triples the other, yet both score 1.0.
    EXPECT_FLOAT_EQ(combined_score(160.0f, 8.0f), 1.0f);
    EXPECT_FLOAT_EQ(combined_score(80.0f, 24.0f), 1.0f);
    // Comparisons with NaN are false, so a check for rates at or below zero would let it through;
    // it has to be tested separately.
    EXPECT_EQ(combined_score(std::numeric_limits<float>::quiet_NaN(), 8.0f), 0.0f);
    EXPECT_EQ(combined_score(std::numeric_limits<float>::infinity(), 8.0f), 0.0f);
    EXPECT_EQ(combined_score(-80.0f, 8.0f), 0.0f);
}

}  // namespace
}  // namespace razuvod::engine::llm
