#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "error_stack/result.hpp"
#include "llm/process/log/log_messages.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine::llm::process {

// This process's resident memory and processor time, from /proc/self/stat.
struct ProcessTimes {
    std::uint64_t resident_bytes = 0;
    std::uint64_t cpu_ticks = 0;  // user + system, in clock ticks
};
Result<ProcessTimes> read_process_times();

// Turns successive readings into the worker's resource usage: CPU in percent of one core over
// the time since the previous reading (0 for the first), and the memory of the GPU devices.
class ResourceSampler {
  public:
    explicit ResourceSampler(const rt::Clock& clock) : clock_(&clock) {}

    // Zeros when /proc cannot be read.
    log::LLMProcessResourceUsage sample();

  private:
    const rt::Clock* clock_;
    std::optional<std::pair<rt::Instant, std::uint64_t>> previous_;
};

}  // namespace razuvod::engine::llm::process
