/*
 * Keeps the current task's name and stop token in thread-local storage, where waits and abort
 * checks find them without parameters. A scoped guard installs a pair and later restores the
 * previous one, so nested guards must end in reverse order.
 */
#include "runtime/task_context.hpp"

#include <exception>
#include <utility>

namespace razuvod::rt {
namespace {

struct TaskContext {
    // Not owned: the string must outlive the scope that installed it.
    std::string_view name;
    std::stop_token stop;
};

thread_local TaskContext current_context;

}  // namespace

bool abort_requested() {
    return current_context.stop.stop_requested();
}

void abort_point() {
    // An exception leaving a destructor during unwinding would call std::terminate.
    if (current_context.stop.stop_requested() && std::uncaught_exceptions() == 0) {
        throw TaskAborted{};
    }
}

std::stop_token current_stop_token() {
    return current_context.stop;
}

std::string_view current_task_name() {
    return current_context.name;
}

namespace detail {

ScopedTaskContext::ScopedTaskContext(std::string_view name, std::stop_token stop)
    : previous_name_(current_context.name), previous_stop_(std::move(current_context.stop)) {
    current_context.name = name;
    current_context.stop = std::move(stop);
}

ScopedTaskContext::~ScopedTaskContext() {
    current_context.name = previous_name_;
    current_context.stop = std::move(previous_stop_);
}

}  // namespace detail
}  // namespace razuvod::rt
