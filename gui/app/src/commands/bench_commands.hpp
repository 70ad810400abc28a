#pragma once

// The bodies of the micro-benchmark summary commands of the command list.

#include "commands/command_types.hpp"

namespace razuvod::app::commands::bodies {

// The summary for the device each library will use, resolved with the device saved in the
// settings (read under their lock, released before the benchmark state is read).
LlmBenchSummary bench_get_llm_summary(EngineSettings& settings);
WhisperBenchSummary bench_get_whisper_summary(EngineSettings& settings);

}  // namespace razuvod::app::commands::bodies
