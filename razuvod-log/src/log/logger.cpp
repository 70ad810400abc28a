#include "log/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace razuvod::log {
namespace {

using SinkList = std::vector<std::shared_ptr<Sink>>;

// Filter and sinks are replaced whole, never changed in place: readers take the current
// snapshot under the lock and use it without.
class Logger {
  public:
    void set_filter(Filter filter) {
        std::lock_guard lock(mutex_);
        filter_ = std::make_shared<const Filter>(std::move(filter));
        update_floor();
    }

    void set_sinks(SinkList sinks) {
        std::lock_guard lock(mutex_);
        sinks_ = std::make_shared<const SinkList>(std::move(sinks));
        update_floor();
    }

    void add_sink(std::shared_ptr<Sink> sink) {
        std::lock_guard lock(mutex_);
        SinkList sinks = *sinks_;
        sinks.push_back(std::move(sink));
        sinks_ = std::make_shared<const SinkList>(std::move(sinks));
        update_floor();
    }

    // The logger's filter, then whether any output accepts the event.
    bool enabled(Level level, std::string_view target) const {
        std::shared_ptr<const Filter> filter;
        std::shared_ptr<const SinkList> sinks;
        {
            std::lock_guard lock(mutex_);
            filter = filter_;
            sinks = sinks_;
        }
        return filter->enabled(level, target) &&
               std::any_of(sinks->begin(), sinks->end(),
                           [&](const auto& sink) { return sink->accepts(level, target); });
    }

    std::shared_ptr<const SinkList> sinks() const {
        std::lock_guard lock(mutex_);
        return sinks_;
    }

  private:
    void update_floor() {
        LevelFilter outputs = LevelFilter::Off;
        for (const auto& sink : *sinks_) {
            outputs = std::min(outputs, sink->most_verbose());
        }
        const LevelFilter floor = std::max(filter_->most_verbose(), outputs);
        detail::verbosity_floor.store(static_cast<std::uint8_t>(floor), std::memory_order_relaxed);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Filter> filter_ = std::make_shared<const Filter>();
    std::shared_ptr<const SinkList> sinks_ = std::make_shared<const SinkList>();
};

Logger& logger() {
    static Logger instance;
    return instance;
}

// Logging must never take the program down: a failing sink is reported on stderr.
template <class F>
void guarded(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "razuvod-log: sink failed: %s\n", e.what());
    } catch (...) {
        std::fputs("razuvod-log: sink failed\n", stderr);
    }
}

}  // namespace

void set_filter(Filter filter) {
    logger().set_filter(std::move(filter));
}

void set_sinks(std::vector<std::shared_ptr<Sink>> sinks) {
    logger().set_sinks(std::move(sinks));
}

void add_sink(std::shared_ptr<Sink> sink) {
    logger().add_sink(std::move(sink));
}

// The snapshot is held in a named variable: a range-for over `*logger().sinks()` would drop
// the temporary pointer before the loop, and a concurrent set_sinks could free the list under it.
void flush() {
    const auto sinks = logger().sinks();
    for (const auto& sink : *sinks) {
        guarded([&] { sink->flush(); });
    }
}

void emit(const Event& event) {
    const auto sinks = logger().sinks();
    for (const auto& sink : *sinks) {
        if (sink->accepts(event.level, event.target)) {
            guarded([&] { sink->write(event); });
        }
    }
}

namespace detail {

bool enabled_for_target(Level level, std::string_view target) {
    return logger().enabled(level, target);
}

}  // namespace detail
}  // namespace razuvod::log
