#include "runtime/select.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <stop_token>
#include <vector>

#include "runtime/random_pick.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {

namespace detail {

struct DeadlineAccess {
    static const Clock& clock(const Source& source) {
        return *static_cast<const Clock*>(source.subject());
    }
    static bool ready(const Source& source) { return clock(source).now() >= source.deadline(); }
    static void attach(const Source& source, WaitNode& node) {
        clock(source).attach(node, source.deadline());
    }
    static void detach(const Source& source, WaitNode& node) { clock(source).detach(node); }
    static std::optional<std::chrono::steady_clock::time_point> wake_time(const Source& source) {
        return clock(source).wake_time(source.deadline());
    }
};

}  // namespace detail

namespace {

constexpr Source::Ops deadline_ops{
    &detail::DeadlineAccess::ready,
    &detail::DeadlineAccess::attach,
    &detail::DeadlineAccess::detach,
    &detail::DeadlineAccess::wake_time,
};

// Registers one waiter with every source for the duration of a blocked select.
class Registration {
  public:
    Registration(const Source* sources, std::size_t count, detail::Waiter& waiter)
        : sources_(sources), count_(count) {
        if (count > inline_nodes_.size()) {
            heap_nodes_.resize(count);
        }
        for (std::size_t i = 0; i < count; ++i) {
            detail::WaitNode& node = this->node(i);
            node.waiter = &waiter;
            sources_[i].ops().attach(sources_[i], node);
            attached_ = i + 1;
        }
    }

    ~Registration() {
        for (std::size_t i = 0; i < attached_; ++i) {
            sources_[i].ops().detach(sources_[i], node(i));
        }
    }

    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    detail::WaitNode& node(std::size_t i) {
        return heap_nodes_.empty() ? inline_nodes_[i] : heap_nodes_[i];
    }

    const Source* sources_;
    std::size_t count_;
    std::size_t attached_ = 0;
    std::array<detail::WaitNode, 6> inline_nodes_{};
    std::vector<detail::WaitNode> heap_nodes_;
};

std::optional<std::size_t> first_ready(const Source* sources, std::size_t count,
                                       std::size_t start) {
    for (std::size_t k = 0; k < count; ++k) {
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

std::size_t select_from(std::initializer_list<Source> list, std::size_t start) {
    const Source* sources = list.begin();
    const std::size_t count = list.size();
    abort_point();
    if (auto ready = first_ready(sources, count, start)) {
        return *ready;
    }

    detail::Waiter waiter;
    Registration registration(sources, count, waiter);
    const std::stop_token stop = current_stop_token();
    std::stop_callback wake_on_stop(stop, [&waiter] { waiter.notify(); });
    const auto wake_at = earliest_wake(sources, count);
    for (;;) {
        if (auto ready = first_ready(sources, count, start)) {
            return *ready;
        }
        abort_point();
        waiter.wait(wake_at);
    }
}

}  // namespace

std::size_t select_biased(std::initializer_list<Source> sources) {
    return select_from(sources, 0);
}

std::size_t select_fair(std::initializer_list<Source> sources) {
    return select_from(sources, detail::random_index(sources.size()));
}

Source when_reached(const Clock& clock, Instant deadline) {
    return Source(deadline_ops, &clock, deadline);
}

void sleep_until(const Clock& clock, Instant deadline) {
    select_biased({when_reached(clock, deadline)});
}

void sleep_for(const Clock& clock, Duration duration) {
    if (auto deadline = clock.deadline_after(duration)) {
        sleep_until(clock, *deadline);
    } else {
        sleep_until(clock, Instant::max());
    }
}

}  // namespace razuvod::rt
