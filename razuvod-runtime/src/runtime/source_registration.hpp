#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "runtime/select.hpp"
#include "runtime/waiter.hpp"

// The parts of a wait on several sources that select and wait_fd share.
namespace razuvod::rt::detail {

// Registers one waiter with every source for the duration of a blocked wait.
class Registration {
  public:
    Registration(const Source* sources, std::size_t count, Waiter& waiter);
    ~Registration();

    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    WaitNode& node(std::size_t i) {
        return heap_nodes_.empty() ? inline_nodes_[i] : heap_nodes_[i];
    }

    const Source* sources_;
    std::size_t attached_ = 0;
    std::array<WaitNode, 6> inline_nodes_{};
    std::vector<WaitNode> heap_nodes_;
};

// The index of the first ready source, looking from `start` round the list.
std::optional<std::size_t> first_ready(const Source* sources, std::size_t count, std::size_t start);

// The earliest monotonic instant at which one of the sources wants its waiter woken.
std::optional<std::chrono::steady_clock::time_point> earliest_wake(const Source* sources,
                                                                   std::size_t count);

}  // namespace razuvod::rt::detail
