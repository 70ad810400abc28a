/*
 * Holds the shared steps of a wait on several sources: linking one waiter into each source,
 * scanning for a ready one, and finding when a timed wake-up is due. The links last as long as the
 * Registration object, whose destructor takes them out again.
 */
#include "runtime/source_registration.hpp"

#include <algorithm>

namespace razuvod::rt::detail {

Registration::Registration(const Source* sources, std::size_t count, Waiter& waiter)
    : sources_(sources) {
    // Sources link to nodes by address, so the vector gets its full size before the first attach
    // and never grows; up to 6 sources use the inline array.
    if (count > inline_nodes_.size()) {
        heap_nodes_.resize(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        WaitNode& node = this->node(i);
        node.waiter = &waiter;
        sources_[i].ops().attach(sources_[i], node);
        attached_ = i + 1;
    }
}

Registration::~Registration() {
    for (std::size_t i = 0; i < attached_; ++i) {
        sources_[i].ops().detach(sources_[i], node(i));
    }
}

std::optional<std::size_t> first_ready(const Source* sources, std::size_t count,
                                       std::size_t start) {
    for (std::size_t k = 0; k < count; ++k) {
        // With count 3 and start 2 the order is 2, 0, 1; with count 0 the loop body, and so the
        // modulo, is not reached.
        const std::size_t i = (start + k) % count;
        if (sources[i].ready()) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> earliest_wake(const Source* sources,
                                                                   std::size_t count) {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (std::size_t i = 0; i < count; ++i) {
        if (sources[i].ops().wake_time == nullptr) {
            continue;
        }
        if (auto at = sources[i].ops().wake_time(sources[i])) {
            earliest = earliest ? std::min(*earliest, *at) : *at;
        }
    }
    return earliest;
}

}  // namespace razuvod::rt::detail
