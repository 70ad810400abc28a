#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "runtime/clock.hpp"

namespace razuvod::engine::llm::process {

// What a client starts and how long it waits; the defaults are the production values, which
// tests shorten.
struct LLMClientOptions {
    // The worker executable; the running executable ("/proc/self/exe") when absent.
    std::optional<std::filesystem::path> executable;
    // Where the worker's log files are made; the private socket folder when absent.
    std::optional<std::filesystem::path> log_directory;
    const rt::Clock* clock = &rt::real_clock();

    // Response time-out of each Ping and of the Shutdown a reset sends.
    rt::Duration ping_timeout = std::chrono::milliseconds(300);
    // Readiness window of one start attempt, and the pause between its pings.
    rt::Duration ready_window = std::chrono::seconds(60);
    rt::Duration ping_interval = std::chrono::milliseconds(50);
    // How long a reset waits for the worker to exit by itself, checking at this interval.
    rt::Duration reset_wait = std::chrono::seconds(5);
    rt::Duration reset_poll = std::chrono::milliseconds(100);
    // Response time-out of the queries (template name, token lengths, context length), so a
    // hung worker cannot hold the GPU queue for ever.
    rt::Duration query_timeout = std::chrono::seconds(120);
};

}  // namespace razuvod::engine::llm::process
