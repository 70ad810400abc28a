/*
 * Owns a task's thread, if it has one, until it is joined or detached. Joining waits for the
 * task's outcome, then for the thread, and empties the handle; dropping or overwriting an unjoined
 * handle detaches the thread, and the task runs on.
 */
#include "runtime/join_handle.hpp"

#include <stdexcept>

namespace razuvod::rt::detail {

JoinHandleBase::JoinHandleBase(std::shared_ptr<TaskCore> core, std::optional<pthread_t> thread)
    : core_(std::move(core)), thread_(thread) {}

// A moved-from optional still holds its value, so exchange clears it; otherwise both handles would
// release the same thread.
JoinHandleBase::JoinHandleBase(JoinHandleBase&& other) noexcept
    : core_(std::move(other.core_)), thread_(std::exchange(other.thread_, std::nullopt)) {}

JoinHandleBase& JoinHandleBase::operator=(JoinHandleBase&& other) noexcept {
    if (this != &other) {
        release_thread();
        core_ = std::move(other.core_);
        thread_ = std::exchange(other.thread_, std::nullopt);
    }
    return *this;
}

JoinHandleBase::~JoinHandleBase() {
    release_thread();
}

std::optional<JoinError> JoinHandleBase::finish_join() {
    if (!core_) {
        throw std::logic_error("join on an empty JoinHandle");
    }
    std::optional<JoinError> error = core_->wait();
    if (thread_) {
        // The task has finished; its thread is only returning.
        pthread_join(*thread_, nullptr);
        thread_.reset();
    }
    // Makes a second join throw.
    core_.reset();
    return error;
}

void JoinHandleBase::release_thread() {
    if (thread_) {
        pthread_detach(*thread_);
        thread_.reset();
    }
}

}  // namespace razuvod::rt::detail
