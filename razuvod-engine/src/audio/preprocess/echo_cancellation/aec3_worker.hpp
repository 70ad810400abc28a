#pragma once

#include <cstdint>
#include <optional>

#include "audio/preprocess/echo_cancellation/aec3_command.hpp"
#include "audio/preprocess/echo_cancellation/echo_canceller.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {

struct Aec3WorkerSettings {
    EchoCancellerFormats formats;
    std::optional<std::int32_t> fixed_delay_ms;
    // Processed frames between two metrics traces; 0: never.
    std::uint32_t metrics_interval = 0;
    EchoCancellerFactory factory;
    const rt::Clock* clock = nullptr;
};

// The body of the "aec3-worker" thread. It builds the canceller (on failure it logs and ends,
// and every later send to it fails), then owns the canceller and all alignment state: far-end
// chunks are cut into 10 ms frames filed under their time index, and before each near-end frame
// the far end is fed up to that frame's index, with silence where nothing arrived, so the
// canceller sees both streams aligned by their time stamps. Ends when every sender is gone.
void run_aec3_worker(rt::Receiver<Aec3Cmd> commands, Aec3WorkerSettings settings);

}  // namespace razuvod::engine
