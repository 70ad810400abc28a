/*
 * Counts the leases that depend on a loop. A TaskAssignerCounter gives each TaskAssigner a writer
 * to the shared count; the lease adds 1 when built and subtracts 1 when released, and each change
 * raises the loop's flag. A filled count_ marks a lease that still has to be given back.
 */
#include "engine/event_loop/task_assigner.hpp"

#include <string_view>
#include <utility>

#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TASK_ASSIGNER_LOG_TARGET = "razuvod_engine::engine::event_loop";

std::string_view display_name(const std::optional<std::string>& name) {
    return name ? std::string_view(*name) : std::string_view("unknown");
}

}  // namespace

namespace detail {

void LeaseCountWriter::add() {
    // The count changes before the flag is raised, so a loop woken by it finds the new value.
    count_.modify([](std::uint64_t& count) { ++count; });
    on_change_.raise();
}

void LeaseCountWriter::subtract() {
    count_.modify([](std::uint64_t& count) {
        // Without this check an unsigned 0 would wrap to the largest value and has_assigner would
        // stay true.
        if (count > 0) {
            --count;
        }
    });
    on_change_.raise();
}

}  // namespace detail

TaskAssigner::TaskAssigner(std::optional<std::string> name, detail::LeaseCountWriter count)
    : name_(std::move(name)), count_(std::move(count)) {
    count_->add();
    RZ_TRACE(TASK_ASSIGNER_LOG_TARGET, "Task assigner {} created", display_name(name_));
}

// A moved-from optional still counts as filled, so exchange empties it; otherwise both objects
// would subtract.
TaskAssigner::TaskAssigner(TaskAssigner&& other) noexcept
    : name_(std::move(other.name_)), count_(std::exchange(other.count_, std::nullopt)) {}

TaskAssigner& TaskAssigner::operator=(TaskAssigner&& other) noexcept {
    if (this != &other) {
        // The lease held so far is given back first: with two leases on one counter, the count
        // goes from 2 to 1.
        release();
        name_ = std::move(other.name_);
        count_ = std::exchange(other.count_, std::nullopt);
    }
    return *this;
}

TaskAssigner::~TaskAssigner() {
    release();
}

void TaskAssigner::release() {
    if (!count_) {
        return;
    }
    count_->subtract();
    count_.reset();
    RZ_TRACE(TASK_ASSIGNER_LOG_TARGET, "Task assigner {} dropped", display_name(name_));
}

TaskAssignerCounter::TaskAssignerCounter() : TaskAssignerCounter(rt::MailboxFlag()) {}

TaskAssignerCounter::TaskAssignerCounter(rt::MailboxFlag on_change)
    : TaskAssignerCounter(rt::Watch<std::uint64_t>(0), std::move(on_change)) {}

TaskAssignerCounter::TaskAssignerCounter(rt::Watch<std::uint64_t> count, rt::MailboxFlag on_change)
    : writer_(std::move(count.sender), std::move(on_change)), reader_(std::move(count.receiver)) {}

TaskAssigner TaskAssignerCounter::assigner(std::optional<std::string> name) {
    return TaskAssigner(std::move(name), writer_);
}

void TaskAssignerCounter::changed() {
    // The counter holds a writing end itself, so the watched value never closes.
    (void)reader_.changed();
}

}  // namespace razuvod::engine
