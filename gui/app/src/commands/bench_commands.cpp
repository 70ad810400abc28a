/*
 * Looks up micro-benchmark summaries for the saved device. Each body copies the device in one
 * statement, whose end releases the temporary lock before the lookup.
 */
#include "commands/bench_commands.hpp"

namespace razuvod::app::commands::bodies {

LlmBenchSummary bench_get_llm_summary(EngineSettings& settings) {
    const auto saved = settings.lock()->llama_cpp_gpu_device_info;
    return bench::bench_get_llm_summary(saved);
}

WhisperBenchSummary bench_get_whisper_summary(EngineSettings& settings) {
    const auto saved = settings.lock()->whisper_cpp_gpu_device_info;
    return bench::bench_get_whisper_summary(saved);
}

}  // namespace razuvod::app::commands::bodies
