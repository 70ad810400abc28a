#pragma once

#include <pthread.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/join_error.hpp"
#include "runtime/select.hpp"
#include "runtime/task_core.hpp"

namespace razuvod::rt {

namespace detail {

// The untyped part of a JoinHandle. Dropping a handle detaches its task: the task runs on.
class JoinHandleBase {
  public:
    JoinHandleBase(JoinHandleBase&& other) noexcept;
    JoinHandleBase& operator=(JoinHandleBase&& other) noexcept;
    ~JoinHandleBase();

    // False for a default-constructed, moved-from or already joined handle.
    bool valid() const { return core_ != nullptr; }

    const std::string& task_name() const { return core_->name(); }

    // Asks the task to stop: its next runtime wait (or abort_point) throws TaskAborted and
    // it unwinds. A task that has not started yet never runs. Joining then gives a
    // cancelled JoinError, unless the task finished before it reached a wait.
    void abort() { core_->request_stop(); }

    bool is_finished() const { return core_->is_finished(); }

    // Ready once the task has finished; join() then returns at once.
    Source when_finished() const { return core_->when_finished(); }

  protected:
    JoinHandleBase() = default;
    JoinHandleBase(std::shared_ptr<TaskCore> core, std::optional<pthread_t> thread);

    // Waits (stop-aware) for the task, reaps its thread and empties the handle.
    std::optional<JoinError> finish_join();

    std::shared_ptr<TaskCore> core_;

  private:
    void release_thread();

    std::optional<pthread_t> thread_;
};

}  // namespace detail

// The owner's handle of a task started with `spawn` or `spawn_blocking`.
template <class R>
class JoinHandle : public detail::JoinHandleBase {
  public:
    JoinHandle() = default;
    JoinHandle(std::shared_ptr<detail::TaskState<R>> state, std::optional<pthread_t> thread)
        : JoinHandleBase(state, thread), state_(std::move(state)) {}

    // Waits for the task and returns its result, or why there is none. Stop-aware: when the
    // caller's own task is aborted meanwhile, TaskAborted leaves the handle intact and the
    // joined task runs on. Requires valid(); the handle is empty afterwards.
    std::expected<R, JoinError> join() {
        auto state = state_;
        if (auto error = finish_join()) {
            state_.reset();
            return std::unexpected(std::move(*error));
        }
        state_.reset();
        if constexpr (std::is_void_v<R>) {
            return {};
        } else {
            return std::move(*state->value);
        }
    }

  private:
    std::shared_ptr<detail::TaskState<R>> state_;
};

}  // namespace razuvod::rt
