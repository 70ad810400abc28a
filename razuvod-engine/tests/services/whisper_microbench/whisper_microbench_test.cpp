// The speech-model micro-benchmark. Every test case runs in a process of its own, so the
// process-wide start marker, slots and REAL_WORK_PRIORITY start fresh in each.

#include "services/whisper_microbench/whisper_microbench.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ggml/device.hpp"
#include "ggml_util/device_selection.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "log/testing/log_capture.hpp"
#include "testing/ggml_cpu_device.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using Kind = WhisperMicrobenchError::Kind;

// Describes a device that doesn't exist, for use with a replaced measurement or where opening it
// has to fail. The last field differs from index by 10, so a mix-up of the two indices shows in
// the results.
GGMLDeviceInfo fake_gpu(std::string name, std::uint64_t index) {
    return GGMLDeviceInfo{
        std::move(name), ggml::Backend::Vulkan, ggml::GGMLDeviceType::DiscreteGpu, 0, index,
        index + 10};
}

using test_support::ggml_cpu_device;

// Passed directly to the device benchmark. The device loop picks its own profile, small_like().
const WhisperMicrobenchProfile TINY{"tiny", 64, 128, 2, 16};

using WhisperMicrobenchTest = log::testing::LogCaptureTest;

TEST_F(WhisperMicrobenchTest, WithoutAGpuFinishesAtOnceWithNoResults) {
    // With a GPU the run would really measure it, and the zero counts below would not hold.
    if (!list_available_backends(true).empty()) {
        GTEST_SKIP() << "this machine has a GPU device";
    }
    // Taken before the start, then read after the join, so it has to follow the run to its final
    // state.
    auto receiver = whisper_microbench_state_receiver();
    auto task = start_whisper_microbench();
    ASSERT_TRUE(task.has_value());
    // Joining first makes the checks below read the end state and not one from the middle of the
    // run.
    ASSERT_TRUE(task->join().has_value());

    EXPECT_FALSE(is_whisper_microbench_running());
    EXPECT_TRUE(get_cached_whisper_microbench_results().empty());
    EXPECT_EQ(get_whisper_microbench_fatal_error(), std::nullopt);
    EXPECT_EQ(receiver.get(), (BenchWatchState{BenchWatchState::Phase::Finished, std::nullopt,
                                               BenchWatchState::Outcome::Completed}));
    bool summary_logged = false;
    for (const auto& event : sink->events()) {
        if (event.message == "Whisper-like microbench finished") {
            summary_logged = true;
            // Field 1 is compared with itself, which leaves its value open while the names, order
            // and number of the other fields stay fixed.
            EXPECT_EQ(event.fields,
                      (std::vector<std::pair<std::string, std::string>>{{"engine", "whisper_cpp"},
                                                                        event.fields[1],
                                                                        {"device_count", "0"},
                                                                        {"ok_count", "0"},
                                                                        {"error_count", "0"}}));
        }
    }
    // The loop checks only a message it finds; this catches a summary that was not logged at all.
    EXPECT_TRUE(summary_logged);
    // At most one run per process, also after it ended.
    EXPECT_FALSE(start_whisper_microbench().has_value());
}

// Device "b" fails between two good ones. It must keep its place in the results with its own
// error, "c" must still be measured, and the run as a whole must not count as failed.
TEST(WhisperMicrobenchDevices, ADeviceErrorEndsOnlyThatDevice) {
    const std::vector<GGMLDeviceInfo> devices{fake_gpu("a", 0), fake_gpu("b", 1), fake_gpu("c", 2)};
    auto measure = [](const GGMLDeviceInfo& device, const WhisperMicrobenchProfile& profile,
                      std::chrono::milliseconds budget)
        -> std::expected<WhisperMicrobenchMeasurement, WhisperMicrobenchError> {
        // Checked inside the replacement, since this is the only place where the profile and the
        // time budget given to a device can be seen.
        EXPECT_EQ(profile, WhisperMicrobenchProfile::small_like());
        EXPECT_EQ(budget, 1000ms);
        if (device.name == "b") {
            return std::unexpected(WhisperMicrobenchError{Kind::MulMatFailed});
        }
        return WhisperMicrobenchMeasurement{100.0f, 998};
    };

    const auto results = measure_whisper_microbench_devices(devices, measure);

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].device.name, "a");
    EXPECT_EQ(results[0].device.ggml_device_index, 10u);
    EXPECT_EQ(results[0].error, std::nullopt);
    EXPECT_EQ(results[0].elapsed_ms, 998u);
    // One second of audio is 50 frames here, so 100 frames per second cover 2 s of audio each
    // second. rtf_est is the inverse, 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(results[0].audio_equiv_sec_per_sec, 2.0f);
    EXPECT_FLOAT_EQ(results[0].rtf_est, 0.5f);
    EXPECT_EQ(results[1].error, "ggml_mul_mat failed");
    // A failed device gets speed 0 and an infinite rtf_est, so it can't pass for a fast one.
    EXPECT_EQ(results[1].frames_per_sec, 0.0f);
    EXPECT_TRUE(std::isinf(results[1].rtf_est));
    EXPECT_EQ(results[2].error, std::nullopt);
    EXPECT_EQ(get_whisper_microbench_fatal_error(), std::nullopt);
}

// Unlike a device error, a cancellation ends the loop's measuring: "a" keeps its result, "b"
// reports the cancellation, and "c" is marked with the same text without being tried. It also
// becomes the fatal error of the run.
TEST(WhisperMicrobenchDevices, ACancellationMarksThisAndEveryLaterDevice) {
    const std::vector<GGMLDeviceInfo> devices{fake_gpu("a", 0), fake_gpu("b", 1), fake_gpu("c", 2)};
    int measured = 0;
    auto measure = [&](const GGMLDeviceInfo& device, const WhisperMicrobenchProfile&,
                       std::chrono::milliseconds)
        -> std::expected<WhisperMicrobenchMeasurement, WhisperMicrobenchError> {
        ++measured;
        if (device.name == "b") {
            return std::unexpected(WhisperMicrobenchError{Kind::Cancelled});
        }
        return WhisperMicrobenchMeasurement{50.0f, 1000};
    };

    const auto results = measure_whisper_microbench_devices(devices, measure);

    // Only "a" and "b" were measured, though there are three results.
    EXPECT_EQ(measured, 2);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].error, std::nullopt);
    EXPECT_EQ(results[1].error, std::string(MICROBENCH_CANCELLED_TEXT));
    EXPECT_EQ(results[2].error, std::string(MICROBENCH_CANCELLED_TEXT));
    EXPECT_TRUE(std::isinf(results[2].rtf_est));
    EXPECT_EQ(get_whisper_microbench_fatal_error(), std::string(MICROBENCH_CANCELLED_TEXT));
}

TEST(WhisperMicrobenchDevices, RealWorkBeforeTheRunCancelsEveryDevice) {
    request_real_work_priority();
    // The flag stays set for the life of a process; later tests in this one need it clear.
    struct ClearPriority {
        // Runs at the end of the test, also when a fatal check returns early. Until then the flag
        // stays set, which the direct call of the device benchmark further down needs.
        ~ClearPriority() { REAL_WORK_PRIORITY.store(false); }
    } const clear_priority;
    const std::vector<GGMLDeviceInfo> devices{fake_gpu("a", 0), fake_gpu("b", 1)};
    bool measured = false;
    auto measure = [&](const GGMLDeviceInfo&, const WhisperMicrobenchProfile&,
                       std::chrono::milliseconds)
        -> std::expected<WhisperMicrobenchMeasurement, WhisperMicrobenchError> {
        measured = true;
        return WhisperMicrobenchMeasurement{};
    };

    std::vector<WhisperMicrobenchDeviceResult> results;
    // The assignment keeps the results for the checks below, while the job receives a copy as the
    // return value, stores it and publishes the outcome.
    run_whisper_microbench_job(
        [&] { return results = measure_whisper_microbench_devices(devices, measure); });

    // The flag is looked at before the first device, so not even that one is measured.
    EXPECT_FALSE(measured);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        EXPECT_EQ(result.error, std::string(MICROBENCH_CANCELLED_TEXT));
    }
    EXPECT_EQ(get_cached_whisper_microbench_results().size(), 2u);
    EXPECT_EQ(whisper_microbench_state_receiver().get().outcome,
              BenchWatchState::Outcome::Cancelled);
    // The device benchmark itself gives way as well.
    auto benched = bench_small_like_on_device(ggml_cpu_device(), TINY, 200ms);
    ASSERT_FALSE(benched.has_value());
    EXPECT_EQ(benched.error().text(), "Microbench cancelled due to real work priority");
}

TEST(WhisperMicrobenchJob, AnEscapingFailureIsTheFatalErrorWithNoResults) {
    // The return type has to be written out: a body that only throws would otherwise be deduced as
    // void. The job has to catch the exception itself, and the text of what() ends up behind the
    // fixed start of the fatal error.
    run_whisper_microbench_job([]() -> std::vector<WhisperMicrobenchDeviceResult> {
        throw std::runtime_error("device vanished");
    });

    EXPECT_EQ(get_whisper_microbench_fatal_error(),
              "Whisper-like microbench panicked: device vanished");
    EXPECT_TRUE(get_cached_whisper_microbench_results().empty());
    const BenchWatchState state = whisper_microbench_state_receiver().get();
    EXPECT_EQ(state.phase, BenchWatchState::Phase::Finished);
    // Failed and not Cancelled, although both come with a fatal error: the outcome is judged by
    // the text, as outcome_of shows below.
    EXPECT_EQ(state.outcome, BenchWatchState::Outcome::Failed);
}

TEST(WhisperMicrobenchOnDevice, MeasuresTheGraphOnTheCpuBackend) {
    auto benched = bench_small_like_on_device(ggml_cpu_device(), TINY, 60ms);
    ASSERT_TRUE(benched.has_value()) << benched.error().text();
    // The speed depends on the machine, so only its sign can be checked.
    EXPECT_GE(benched->frames_per_sec, 0.0f);

    // Too small a budget measures nothing and touches no device.
    auto skipped = bench_small_like_on_device(fake_gpu("gone", 99), TINY, 49ms);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->frames_per_sec, 0.0f);
    EXPECT_EQ(skipped->elapsed_ms, 0u);

    // The same device with 60 ms gets as far as being opened and fails there. That proves the 49
    // ms call returned before it reached the device.
    auto gone = bench_small_like_on_device(fake_gpu("gone", 99), TINY, 60ms);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().text(), "ggml_backend_dev_init returned NULL");
}

TEST(WhisperMicrobenchRecords, TextsAndOutcomes) {
    // The second member names the tensor or the step, and the text places it according to the
    // kind: in brackets here, at the front for a failed computation.
    EXPECT_EQ((WhisperMicrobenchError{Kind::NewTensorFailed, "x"}.text()),
              "ggml_new_tensor_2d(x) failed");
    EXPECT_EQ(
        (WhisperMicrobenchError{Kind::ComputeFailed, "warmup", -1, ggml_status_text(-1)}.text()),
        "warmup compute failed (-1): GGML status: error (operation failed)");
    // A status without a known text is shown as its bare number.
    EXPECT_EQ(ggml_status_text(42), "42");

    EXPECT_EQ(outcome_of(std::nullopt), BenchWatchState::Outcome::Completed);
    EXPECT_EQ(outcome_of(std::string(MICROBENCH_CANCELLED_TEXT)),
              BenchWatchState::Outcome::Cancelled);
    // The word is found in any case and at any place in the text, so rewording a message can
    // change its outcome.
    EXPECT_EQ(outcome_of("Benchmark CANCELLED"), BenchWatchState::Outcome::Cancelled);
    EXPECT_EQ(outcome_of("Whisper-like microbench panicked: x"), BenchWatchState::Outcome::Failed);

    // rtf_est is the inverse of the speed, so speed 0 has to end as infinity.
    const auto zero = WhisperMicrobenchDeviceResult::measured({}, TINY, 0.0f, 0);
    EXPECT_TRUE(std::isinf(zero.rtf_est));
}

}  // namespace
}  // namespace razuvod::engine
