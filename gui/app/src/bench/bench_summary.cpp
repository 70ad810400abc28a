/*
 * Condenses a micro-benchmark's state into one small record for the front-end, and gives that
 * record its JSON and type description. Both public functions run the same template: it resolves
 * the device, then returns early for a running benchmark, a fatal error, an empty result list or
 * no result for that device. Only when a matching result is found does the caller's lambda turn it
 * into a Ready summary. The forms declared first drive both the written JSON and the registered
 * type, so the two stay in step.
 */
#include "bench/bench_summary.hpp"

#include <cmath>

#include "bench/resolve_device.hpp"
#include "bench/unit_enum_form.hpp"
#include "json/record_form.hpp"

namespace razuvod::app::bench {
namespace {

constexpr std::string_view BENCH_MODULE = "razuvod_lib::bench";

// Indexed by the enumerator's value, so names and docs must both keep the order of BenchStatus:
// Ready is 1 and picks the second entry of each.
constexpr std::array<std::string_view, 4> STATUS_NAMES = {"Running", "Ready", "NoDevice", "Error"};
constexpr std::array<std::string_view, 4> STATUS_DOCS = {
    " ベンチマーク実行中",
    " 結果が利用可能",
    " 利用可能なデバイスが見つからない",
    " 結果を取得できない（ベンチの致命的エラー、結果の欠落や不整合）",
};
constexpr UnitEnumForm STATUS_FORM{
    .name = "BenchStatus",
    .module_path = BENCH_MODULE,
    .docs = " ベンチ要約の状態です。",
    .names = STATUS_NAMES,
    .value_docs = STATUS_DOCS,
};

// Fields are named in snake case here and reach the front-end in camel case, so p1_measured is
// read there as p1Measured. Renaming one changes what the front-end receives.
constexpr auto LLM_SUMMARY_FORM = json::record_form<LlmBenchSummary>(
    {.name = "LlmBenchSummary",
     .module_path = BENCH_MODULE,
     .docs = " フロントエンドでの表示・判断用の、使用予定デバイスにおけるLLMベンチの要約です。"},
    json::field("status", &LlmBenchSummary::status, " 要約の状態"),
    json::field("device_name", &LlmBenchSummary::device_name,
                " 使用予定デバイス名（NoDevice のときのみ null）"),
    json::field("p0_score", &LlmBenchSummary::p0_score,
                " プロファイル p0（0.2B 相当の負荷）の総合スコア（Ready 以外は null）"),
    json::field("p1_score", &LlmBenchSummary::p1_score,
                " プロファイル p1 の総合スコア（未計測または Ready 以外は null）"),
    json::field("p1_measured", &LlmBenchSummary::p1_measured,
                " p1 が計測されたか（p1Score が存在するか）"),
    json::field("p1_valid", &LlmBenchSummary::p1_valid,
                " p1 の値が信頼できるか（時間予算不足や早期停止による 0 でない）"),
    json::field("reason", &LlmBenchSummary::reason,
                " 状態の理由・補足（エラー文、実行中メッセージなど）"));

constexpr auto WHISPER_SUMMARY_FORM = json::record_form<WhisperBenchSummary>(
    {.name = "WhisperBenchSummary",
     .module_path = BENCH_MODULE,
     .docs = " フロントエンドでの表示・判断用の、使用予定デバイスにおけるWhisper-"
             "likeベンチの要約です。"},
    json::field("status", &WhisperBenchSummary::status, " 要約の状態"),
    json::field("device_name", &WhisperBenchSummary::device_name,
                " 使用予定デバイス名（NoDevice のときのみ null）"),
    json::field("rtf_est", &WhisperBenchSummary::rtf_est,
                " 推定リアルタイム係数（小さいほど速い。Ready 以外は null）"),
    json::field("rtf_valid", &WhisperBenchSummary::rtf_valid,
                " rtfEst が信頼できるか（正の有限値）"),
    json::field("reason", &WhisperBenchSummary::reason,
                " 状態の理由・補足（エラー文、実行中メッセージなど）"));

constexpr std::string_view NO_DEVICE_REASON = "利用可能なGPUデバイスが見つかりませんでした";
constexpr std::string_view RUNNING_REASON = "ベンチマーク実行中です";
constexpr std::string_view NO_RESULTS_REASON = "ベンチマーク結果が存在しません";
constexpr std::string_view LLM_NO_MATCH_REASON =
    "使用予定CPU/GPUに対応するベンチ結果が見つかりません";
constexpr std::string_view WHISPER_NO_MATCH_REASON =
    "使用予定GPUに対応するベンチ結果が見つかりません";

bool positive(float value) {
    return value > 0.0f;  // false for NaN
}

// The steps both summaries share: the device, then running, fatal error, missing results. A
// summary that is not answered here is made from the device's result by `ready`.
template <class Summary, class DeviceResult, class Ready>
Summary summarise(GGMLGpuExecutor executor, std::optional<ggml::GGMLDeviceSettings> saved,
                  const BenchSources& sources, const BenchSource<DeviceResult>& source,
                  std::string_view no_match_reason, Ready&& ready) {
    // Resolved once, so every later step and the reported name speak of the same device.
    const auto device = resolve_will_use_device(executor, std::move(saved), sources);
    if (!device) {
        // The one answer without a device name; the later ones all fill it in.
        return {.status = BenchStatus::NoDevice, .reason = std::string(NO_DEVICE_REASON)};
    }
    const auto not_ready = [&](BenchStatus status, std::string_view reason) {
        // Scores and validity flags are left at their defaults, null and false, so a summary that
        // is not Ready carries no numbers.
        return Summary{
            .status = status, .device_name = device->name, .reason = std::string(reason)};
    };
    // Asked before the error and the results, so a running benchmark is reported as Running even
    // if either of those is already present.
    if (source.is_running()) {
        return not_ready(BenchStatus::Running, RUNNING_REASON);
    }
    // A fatal error wins over cached results. Its text is copied into the summary before the local
    // string goes out of scope.
    if (const auto fatal = source.fatal_error()) {
        return not_ready(BenchStatus::Error, *fatal);
    }
    const std::vector<DeviceResult> results = source.cached_results();
    if (results.empty()) {
        return not_ready(BenchStatus::Error, NO_RESULTS_REASON);
    }
    // Points into the local results vector, so `ready` must copy what it needs and keep no
    // reference to the result.
    const DeviceResult* result = result_for(results, *device);
    if (result == nullptr) {
        // Results exist, but none was measured on the resolved device. The text differs per
        // benchmark, which is why the caller passes it in.
        return not_ready(BenchStatus::Error, no_match_reason);
    }
    return ready(*result);
}

}  // namespace

void write_json(json::Writer& writer, BenchStatus status) {
    write_unit_enum(writer, STATUS_FORM, status);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<BenchStatus>) {
    return unit_enum_type_definition<STATUS_FORM>(catalogue);
}

json::TypeDescription LlmBenchSummary::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<LLM_SUMMARY_FORM>(catalogue);
}

json::TypeDescription WhisperBenchSummary::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<WHISPER_SUMMARY_FORM>(catalogue);
}

void write_json(json::Writer& writer, const LlmBenchSummary& summary) {
    json::write_record<LLM_SUMMARY_FORM>(writer, summary);
}

void write_json(json::Writer& writer, const WhisperBenchSummary& summary) {
    json::write_record<WHISPER_SUMMARY_FORM>(writer, summary);
}

LlmBenchSummary bench_get_llm_summary(std::optional<ggml::GGMLDeviceSettings> saved,
                                      const BenchSources& sources) {
    return summarise<LlmBenchSummary>(
        GGMLGpuExecutor::LLamaCpp, std::move(saved), sources, sources.llm, LLM_NO_MATCH_REASON,
        [](const engine::llm::LlmMicrobenchDeviceResult& result) {
            // The name comes from the matched result, not from the listing. The result's own error
            // text is passed on as the reason even though the status is Ready, so a reason alone
            // does not mean failure.
            LlmBenchSummary summary{.status = BenchStatus::Ready,
                                    .device_name = result.device,
                                    .p0_score = result.p0.score,
                                    .reason = result.error};
            // Without a p1 run the score stays null and both flags stay false, which the front-end
            // can tell apart from a measured p1 with a score of 0.
            if (result.p1) {
                summary.p1_score = result.p1->score;
                summary.p1_measured = true;
                // One rate that is zero, negative or NaN is enough to distrust the run: a prefill
                // rate of 900 with a decode rate of 0 gives p1_measured true and p1_valid false,
                // and the score is still reported.
                summary.p1_valid = positive(result.p1->prefill_tps) &&
                                   positive(result.p1->decode_tps) && positive(result.p1->score);
            }
            return summary;
        });
}

WhisperBenchSummary bench_get_whisper_summary(std::optional<ggml::GGMLDeviceSettings> saved,
                                              const BenchSources& sources) {
    return summarise<WhisperBenchSummary>(
        GGMLGpuExecutor::WhisperCpp, std::move(saved), sources, sources.whisper,
        WHISPER_NO_MATCH_REASON, [](const engine::WhisperMicrobenchDeviceResult& result) {
            // The estimate is stored even when it cannot be trusted, so rtf_valid must be read
            // with it: 0.25 is valid, while 0, NaN and infinity are not. Infinity passes the
            // positive test, hence the extra finite test.
            return WhisperBenchSummary{
                .status = BenchStatus::Ready,
                .device_name = result.device.name,
                .rtf_est = result.rtf_est,
                .rtf_valid = positive(result.rtf_est) && std::isfinite(result.rtf_est),
                .reason = result.error};
        });
}

}  // namespace razuvod::app::bench
