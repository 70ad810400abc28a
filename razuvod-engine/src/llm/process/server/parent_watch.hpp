#pragma once

#include <cstdint>
#include <optional>

#include "runtime/join_handle.hpp"
#include "runtime/select.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm::process {

// RAZUVOD_LLM_PROCESS_CLIENT_PID: an optional single "+", then ASCII digits only, at most
// 4294967295; anything else, or no variable, is none.
std::optional<std::uint32_t> client_pid_from_env();

// Watches the application process through a pidfd opened at construction; a pid already gone
// counts as gone. Without a pid nothing is watched and the parent is never gone.
class ParentWatch {
  public:
    explicit ParentWatch(std::optional<std::uint32_t> pid);
    ~ParentWatch();
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    // Ready once the parent has gone.
    rt::Source when_gone() const { return gone_rx_.when_changed(); }
    bool is_gone() const { return gone_rx_.get(); }

  private:
    ParentWatch(rt::Watch<bool> gone, std::optional<std::uint32_t> pid);

    rt::WatchSender<bool> gone_tx_;
    rt::WatchReceiver<bool> gone_rx_;
    rt::JoinHandle<void> task_;
};

}  // namespace razuvod::engine::llm::process
