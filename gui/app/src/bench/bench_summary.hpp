#pragma once

// The summaries of the start-up micro-benchmarks for the device each library will use, for
// display and decisions in the front-end. Nothing here fails: what cannot be answered is a
// summary with status NoDevice or Error and its reason.

#include <cstdint>
#include <optional>
#include <string>

#include "bench/bench_sources.hpp"
#include "ggml/device_settings.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::bench {

enum class BenchStatus : std::uint8_t { Running = 0, Ready = 1, NoDevice = 2, Error = 3 };

void write_json(json::Writer& writer, BenchStatus status);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<BenchStatus>);

struct LlmBenchSummary {
    BenchStatus status = BenchStatus::Error;
    std::optional<std::string> device_name{};
    std::optional<float> p0_score{};
    std::optional<float> p1_score{};
    bool p1_measured = false;
    bool p1_valid = false;
    std::optional<std::string> reason{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
    bool operator==(const LlmBenchSummary&) const = default;
};

struct WhisperBenchSummary {
    BenchStatus status = BenchStatus::Error;
    std::optional<std::string> device_name{};
    std::optional<float> rtf_est{};
    bool rtf_valid = false;
    std::optional<std::string> reason{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
    bool operator==(const WhisperBenchSummary&) const = default;
};

// {"status", "deviceName", "p0Score", "p1Score", "p1Measured", "p1Valid", "reason"}; a number
// that is not finite is null.
void write_json(json::Writer& writer, const LlmBenchSummary& summary);
// {"status", "deviceName", "rtfEst", "rtfValid", "reason"}
void write_json(json::Writer& writer, const WhisperBenchSummary& summary);

// The summaries for the device resolved with the saved one (one resolution, no fall-back).
LlmBenchSummary bench_get_llm_summary(std::optional<ggml::GGMLDeviceSettings> saved,
                                      const BenchSources& sources = BenchSources::engine());
WhisperBenchSummary bench_get_whisper_summary(std::optional<ggml::GGMLDeviceSettings> saved,
                                              const BenchSources& sources = BenchSources::engine());

}  // namespace razuvod::app::bench
