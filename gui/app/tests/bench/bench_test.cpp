/*
 * Checks how a device is chosen from saved settings and benchmark results, what the two benchmark
 * summaries print as JSON, and when the completion reporter emits its event. The device and
 * summary tests run on FakeEngine, whose callbacks read its fields at call time, so a test changes
 * a field and asks again. The reporter tests send states through a watch by hand and read back
 * what a recording sink collected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_summary.hpp"
#include "bench/microbench.hpp"
#include "bench/resolve_device.hpp"
#include "commands/wrapper.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::bench {
namespace {

using engine::BenchWatchState;
using engine::GGMLDeviceInfo;
using engine::WhisperMicrobenchDeviceResult;
using engine::llm::LlmMicrobenchDeviceResult;
using engine::llm::LlmMicrobenchProfileResult;
using ggml::Backend;
using ggml::GGMLDeviceType;

// Stands for an estimate that is not finite; the tests expect it to be passed over in the choice
// and printed as null.
constexpr float INF = std::numeric_limits<float>::infinity();

// One index serves as both device indexes, so devices in one list need different ones. The
// same-name index stays 0, which is what a saved setting must name to match.
GGMLDeviceInfo gpu(std::string name, std::uint64_t ggml_index,
                   GGMLDeviceType type = GGMLDeviceType::DiscreteGpu) {
    return {.name = std::move(name),
            .backend = Backend::Vulkan,
            .device_type = type,
            .same_name_index = 0,
            .device_index = ggml_index,
            .ggml_device_index = ggml_index};
}

// The suffix makes the measured name differ from the listed one: "B" gives "B-measured". A result
// therefore cannot be matched to its device by name, and a summary shows which of the two names it
// prints.
LlmMicrobenchDeviceResult llm_result(const GGMLDeviceInfo& device, float p0,
                                     std::optional<LlmMicrobenchProfileResult> p1 = {}) {
    LlmMicrobenchDeviceResult result;
    result.device = device.name + "-measured";
    result.ggml_device_index = device.ggml_device_index;
    result.device_type = device.device_type;
    result.backend = device.backend;
    result.p0.score = p0;
    // Left empty, the second profile counts as not measured, and the summary prints its score as
    // null.
    result.p1 = std::move(p1);
    return result;
}

WhisperMicrobenchDeviceResult whisper_result(const GGMLDeviceInfo& device, float rtf) {
    WhisperMicrobenchDeviceResult result;
    // Filled by position, so the order must follow the struct's members. The device's identity
    // sits in a nested struct here, unlike in the LLM result.
    result.device = {device.name + "-measured", std::nullopt, device.ggml_device_index,
                     device.device_type, device.backend};
    result.rtf_est = rtf;
    return result;
}

// The device list and both benchmarks, as a test sets them.
struct FakeEngine {
    std::vector<GGMLDeviceInfo> devices{};
    // Both benchmarks read this flag and the fatal error below, so setting either one affects the
    // LLM and the Whisper side together.
    bool running = false;
    std::optional<std::string> fatal{};
    std::vector<LlmMicrobenchDeviceResult> llm_results{};
    std::vector<WhisperMicrobenchDeviceResult> whisper_results{};

    // The callbacks hold `this`, so the sources must not outlive the engine. The device list
    // ignores the executor it is asked for, and the state receivers stay empty because the tests
    // using these sources set the state through the callbacks.
    BenchSources sources() {
        return {.list_devices = [this](GGMLGpuExecutor) { return devices; },
                .llm = {.state_receiver = {},
                        .is_running = [this] { return running; },
                        .fatal_error = [this] { return fatal; },
                        .cached_results = [this] { return llm_results; }},
                .whisper = {.state_receiver = {},
                            .is_running = [this] { return running; },
                            .fatal_error = [this] { return fatal; },
                            .cached_results = [this] { return whisper_results; }}};
    }

    // Reduces the chosen device to its name, with nullopt for no device, so that a test can
    // compare it with a plain string.
    std::optional<std::string> resolved(GGMLGpuExecutor executor,
                                        std::optional<ggml::GGMLDeviceSettings> saved = {}) {
        const auto device = resolve_will_use_device(executor, std::move(saved), sources());
        return device ? std::optional(device->name) : std::nullopt;
    }
};

TEST(ResolveWillUseDevice, ASavedDeviceIsTakenExactlyOrNotAtAll) {
    FakeEngine engine{.devices = {gpu("A", 0), gpu("B", 1)}};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp,
                              ggml::GGMLDeviceSettings{"B", Backend::Vulkan, 0}),
              "B");
    // The last value is the same-name index, not the position in the list: B sits at index 1 but
    // matches with 0. Asking for 1 gives no device instead of falling back to another one.
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp,
                              ggml::GGMLDeviceSettings{"B", Backend::Vulkan, 1}),
              std::nullopt);
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::WhisperCpp,
                              ggml::GGMLDeviceSettings{"C", Backend::Vulkan, 0}),
              std::nullopt);
    engine.devices.clear();
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp), std::nullopt);
}

TEST(ResolveWillUseDevice, WithoutASavedDeviceTheBenchmarkDecides) {
    // The integrated GPU is listed first but comes after the discrete ones in preference.
    const GGMLDeviceInfo igpu = gpu("I", 0, GGMLDeviceType::IntegratedGpu);
    const GGMLDeviceInfo a = gpu("A", 1);
    const GGMLDeviceInfo b = gpu("B", 2);
    FakeEngine engine{.devices = {igpu, a, b}};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp), "A");  // nothing cached

    // A higher score wins over the preference order: 9 for the integrated GPU beats 2 for both
    // discrete ones.
    engine.llm_results = {llm_result(igpu, 9.0f), llm_result(a, 2.0f), llm_result(b, 2.0f)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp), "I");
    engine.llm_results = {llm_result(a, 2.0f), llm_result(b, 2.0f)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp), "A");  // a tie keeps the earlier
    // One device may have several results, and a device without a result, here A, is not chosen
    // while another has a usable one.
    engine.llm_results = {llm_result(b, 3.0f), llm_result(b, 9.0f)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp), "B");
    engine.llm_results = {llm_result(a, 0.0f), llm_result(b, 0.0f)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp), "A");  // all zero: the first

    // For Whisper the lower estimate wins, but zero and infinity are no candidates. That leaves
    // 0.5, although 0 is the smaller number.
    engine.whisper_results = {whisper_result(a, 0.0f), whisper_result(b, INF),
                              whisper_result(igpu, 0.5f)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::WhisperCpp), "I");
    engine.whisper_results = {whisper_result(a, 0.4f), whisper_result(b, 0.2f)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::WhisperCpp), "B");
    engine.whisper_results = {whisper_result(a, 0.0f), whisper_result(b, INF)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::WhisperCpp), "A");  // no candidate: the first

    engine.running = true;  // older results do not count while it runs
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::WhisperCpp), "A");
    // The flag is shared, so B's score of 9 is ignored too and the first device in preference
    // order is taken.
    engine.llm_results = {llm_result(b, 9.0f)};
    EXPECT_EQ(engine.resolved(GGMLGpuExecutor::LLamaCpp), "A");
}

// Comparing the serialised text also pins the field names, their order and the nulls that the
// pages receive.
std::string text_of(const LlmBenchSummary& summary) {
    return commands::result_text(summary);
}
std::string text_of(const WhisperBenchSummary& summary) {
    return commands::result_text(summary);
}

TEST(BenchSummary, EachStateOfTheLlmBenchmark) {
    const GGMLDeviceInfo a = gpu("A", 0);
    const GGMLDeviceInfo b = gpu("B", 1);
    FakeEngine engine{.devices = {a, b}};
    // Builds fresh sources per call, so changes made to the engine between two calls are seen.
    const auto summary = [&](std::optional<ggml::GGMLDeviceSettings> saved = {}) {
        return text_of(bench_get_llm_summary(std::move(saved), engine.sources()));
    };
    // The device is passed as ready JSON, either null or a quoted name, while status and reason
    // get their quotes here.
    const auto not_ready = [](std::string status, std::string device, std::string reason) {
        return R"({"status":")" + status + R"(","deviceName":)" + device +
               R"(,"p0Score":null,"p1Score":null,"p1Measured":false,"p1Valid":false,"reason":")" +
               reason + R"("})";
    };
    // The cached result for B does not help: a saved device missing from the list ends in NoDevice
    // before results matter.
    engine.llm_results = {llm_result(b, 5.0f)};
    EXPECT_EQ(summary(ggml::GGMLDeviceSettings{"gone", Backend::Vulkan, 0}),
              not_ready("NoDevice", "null", "利用可能なGPUデバイスが見つかりませんでした"));
    engine.running = true;
    EXPECT_EQ(summary(), not_ready("Running", R"("A")", "ベンチマーク実行中です"));
    engine.running = false;
    // A fatal error outranks the cached result in the status, yet that result still decides the
    // device, hence B and not A.
    engine.fatal = "実処理が開始されたため LLM ベンチを中断しました";
    EXPECT_EQ(summary(), not_ready("Error", R"("B")", *engine.fatal));
    engine.fatal.reset();
    engine.llm_results.clear();
    EXPECT_EQ(summary(), not_ready("Error", R"("A")", "ベンチマーク結果が存在しません"));
    // A saved device is kept even when just another one was measured, and the reason differs from
    // that of an empty result list.
    engine.llm_results = {llm_result(b, 5.0f)};
    EXPECT_EQ(summary(ggml::GGMLDeviceSettings{"A", Backend::Vulkan, 0}),
              not_ready("Error", R"("A")", "使用予定CPU/GPUに対応するベンチ結果が見つかりません"));

    EXPECT_EQ(summary(),
              R"({"status":"Ready","deviceName":"B-measured","p0Score":5,"p1Score":null,)"
              R"("p1Measured":false,"p1Valid":false,"reason":null})");
    // Measured and valid are separate: a decode rate of 0 makes the profile invalid although its
    // score of 1.5 is still printed. The result's error becomes the reason while the status stays
    // Ready.
    LlmMicrobenchProfileResult p1 = LlmMicrobenchProfileResult::placeholder({});
    p1.prefill_tps = 100.0f;
    p1.decode_tps = 0.0f;
    p1.score = 1.5f;
    engine.llm_results = {llm_result(b, 5.0f, p1)};
    engine.llm_results[0].error = "p1 stopped early";
    EXPECT_EQ(summary(), R"({"status":"Ready","deviceName":"B-measured","p0Score":5,"p1Score":1.5,)"
                         R"("p1Measured":true,"p1Valid":false,"reason":"p1 stopped early"})");
    // The error text is still set here, so it is the positive decode rate that makes the profile
    // valid.
    engine.llm_results[0].p1->decode_tps = 10.0f;
    EXPECT_NE(summary().find(R"("p1Valid":true)"), std::string::npos);
}

TEST(BenchSummary, TheWhisperEstimateIsValidOnlyWhenPositiveAndFinite) {
    const GGMLDeviceInfo a = gpu("A", 0);
    FakeEngine engine{.devices = {a}};
    const auto summary = [&] { return text_of(bench_get_whisper_summary({}, engine.sources())); };
    // The result belongs to index 7 and the listed device has index 0, so A is still the chosen
    // device but has no result.
    engine.whisper_results = {whisper_result(gpu("other", 7), 0.3f)};
    EXPECT_EQ(summary(), R"({"status":"Error","deviceName":"A","rtfEst":null,"rtfValid":false,)"
                         R"("reason":"使用予定GPUに対応するベンチ結果が見つかりません"})");
    engine.whisper_results = {whisper_result(a, 0.25f)};
    EXPECT_EQ(summary(), R"({"status":"Ready","deviceName":"A-measured","rtfEst":0.25,)"
                         R"("rtfValid":true,"reason":null})");
    // JSON has no infinity, so the estimate is printed as null; the status stays Ready because a
    // result exists.
    engine.whisper_results = {whisper_result(a, INF)};
    EXPECT_EQ(summary(), R"({"status":"Ready","deviceName":"A-measured","rtfEst":null,)"
                         R"("rtfValid":false,"reason":null})");
    engine.devices.clear();
    EXPECT_EQ(summary(),
              R"({"status":"NoDevice","deviceName":null,"rtfEst":null,)"
              R"("rtfValid":false,"reason":"利用可能なGPUデバイスが見つかりませんでした"})");
}

class MicrobenchReporter : public ::testing::Test {
  protected:
    void SetUp() override { events::events().mount(app_); }

    std::vector<EmittedEvent> emitted() const { return sink_->emitted(); }

    std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
    // Members are initialised in the order they are declared, so the sink must stay above the
    // handle that takes it.
    AppHandle app_{std::make_shared<ManagedState>(), sink_};
};

TEST_F(MicrobenchReporter, ABenchmarkFinishedBeforeTheReporterStartedIsReportedOnce) {
    rt::Watch<BenchWatchState> state(BenchWatchState{});
    // The run ends before the reporter looks, so it must check the current value first; waiting
    // for a change would block this thread for good.
    state.sender.send({.phase = BenchWatchState::Phase::Finished});
    initialize::report_microbench_completion(app_, events::MicrobenchKind::Llm, state.receiver);
    // The reporter has already returned, so a second finish must not add another event.
    state.sender.send({.phase = BenchWatchState::Phase::Finished});
    ASSERT_EQ(emitted().size(), 1U);
    EXPECT_EQ(emitted()[0].name, "bench-microbench-completed-event");
    EXPECT_EQ(emitted()[0].payload_json,
              R"({"kind":"Llm","completion":"Completed","reason":null})");
}

TEST_F(MicrobenchReporter, ACancelledRunIsReportedWithItsReasonWhenItEnds) {
    rt::Watch<BenchWatchState> state(BenchWatchState{});
    // The reporter waits for the end of the run, so it gets a thread of its own while the test
    // sends the states. The lambda is mutable because it moves its captured receiver out.
    auto reporter = rt::spawn("reporter", [this, receiver = state.receiver]() mutable {
        initialize::report_microbench_completion(app_, events::MicrobenchKind::Whisper,
                                                 std::move(receiver));
    });
    state.sender.send({.phase = BenchWatchState::Phase::Running});
    state.sender.send({.phase = BenchWatchState::Phase::Finished,
                       .fatal_error = "実処理が開始されたため Whisper ベンチを中断しました",
                       .outcome = BenchWatchState::Outcome::Cancelled});
    // Joining first makes sure the reporter is done before its events are counted; the Running
    // state must not have produced one.
    ASSERT_TRUE(reporter.join());
    ASSERT_EQ(emitted().size(), 1U);
    EXPECT_EQ(emitted()[0].payload_json,
              R"({"kind":"Whisper","completion":"Cancelled",)"
              R"("reason":"実処理が開始されたため Whisper ベンチを中断しました"})");
}

TEST_F(MicrobenchReporter, AClosedStateEndsTheReporterWithoutAnEvent) {
    auto state = std::make_unique<rt::Watch<BenchWatchState>>(BenchWatchState{});
    auto receiver = state->receiver;
    // Destroys the sending side while the copied receiver lives on. The reporter must notice the
    // closing and return, since no finish can come any more.
    state.reset();
    initialize::report_microbench_completion(app_, events::MicrobenchKind::Llm,
                                             std::move(receiver));
    EXPECT_TRUE(emitted().empty());
}

}  // namespace
}  // namespace razuvod::app::bench
