/*
 * Keeps a PulseAudio context on its own mainloop thread and turns its asynchronous calls into
 * blocking ones with a deadline. A caller holding the lock starts a request and sleeps in
 * `wait_until()`; state, operation and timer callbacks on the mainloop thread wake it, and it
 * checks its condition again. `connect()` and `await()` are both built on that wait and turn its
 * outcome into a result or an error with PulseAudio's code.
 */
#include "record/pulse/pulse_connection.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

#include <fmt/format.h>

#include <atomic>

#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "record/pulse/log_target.hpp"

namespace razuvod::engine {
namespace {

constexpr const char* CLIENT_NAME = "Razuvod";

// Lives on the stack of `wait_until()`. The flag can be a plain bool because the timer callback
// writes it and the waiter reads it under the mainloop lock.
struct Deadline {
    const PulseConnection* connection;
    bool reached = false;
};

void on_deadline(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const timeval* /*tv*/,
                 void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    deadline->reached = true;
    deadline->connection->wake();
}

std::atomic<bool> deadline_timers_fail{false};

void on_operation_state(pa_operation* /*operation*/, void* connection) {
    static_cast<const PulseConnection*>(connection)->wake();
}

}  // namespace

std::string pulse_error_text(int code) {
    // Falls back to the number when libpulse has no text, so 99 would read "error 99" in that
    // case.
    const char* text = pa_strerror(code);
    return text != nullptr ? text : fmt::format("error {}", code);
}

ErrorStack pulse_error(int code, std::string_view what, Location where) {
    return ErrorStack::create(EngineError::internal_macos(code))
        .push_context(fmt::format("PulseAudio {}: {}", what, pulse_error_text(code)), where);
}

PulseConnection::Lock::Lock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

// The object owns each libpulse handle as soon as it is made, so any early return cleans up
// through the destructor, which copes with handles still null.
Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(
    const PulseServer& server, std::chrono::milliseconds timeout) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    connection->mainloop_ = pa_threaded_mainloop_new();
    if (connection->mainloop_ == nullptr)
        return std::unexpected(pulse_error(PA_ERR_INTERNAL, "mainloop creation"));
    connection->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(connection->mainloop_), CLIENT_NAME);
    if (connection->context_ == nullptr)
        return std::unexpected(pulse_error(PA_ERR_INTERNAL, "context creation"));
    // Set before the mainloop thread starts, so no state change is missed and no lock is needed
    // yet.
    pa_context_set_state_callback(connection->context_, &PulseConnection::on_state,
                                  connection.get());
    if (pa_threaded_mainloop_start(connection->mainloop_) < 0)
        return std::unexpected(pulse_error(PA_ERR_INTERNAL, "mainloop start"));

    // Declared after `connection`, so on a failed return it is released first and the destructor
    // can stop the mainloop unlocked.
    auto lock = connection->lock();
    // No autospawn: without a server the caller hears so at once instead of starting one.
    if (pa_context_connect(connection->context_, server ? server->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(pulse_error(connection->error_code(), "connection"));
    pa_context* context = connection->context_;
    switch (connection->wait_until(
        [context] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, timeout)) {
        case WaitEnd::Done:
            return connection;
        case WaitEnd::Lost:
            return std::unexpected(pulse_error(connection->error_code(), "connection"));
        case WaitEnd::TimedOut:
            break;
    }
    return std::unexpected(pulse_error(PA_ERR_TIMEOUT, "connection"));
}

PulseConnection::~PulseConnection() {
    if (context_ != nullptr && mainloop_ != nullptr) {
        auto held = lock();
        // Both handlers go before the disconnect, which itself changes the context's state and
        // would otherwise be reported as a lost connection.
        lost_handler_ = nullptr;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    // Stopping joins the mainloop thread, so it must happen without the lock held. After it no
    // callback can run, and the context is released before the mainloop whose API it uses.
    if (mainloop_ != nullptr)
        pa_threaded_mainloop_stop(mainloop_);
    if (context_ != nullptr)
        pa_context_unref(context_);
    if (mainloop_ != nullptr)
        pa_threaded_mainloop_free(mainloop_);
}

PulseConnection::WaitEnd PulseConnection::wait_until(const std::function<bool()>& done,
                                                     std::chrono::milliseconds timeout) {
    Deadline deadline{this};
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // The deadline is an absolute time in microseconds: a timeout of 5000 ms adds 5000000 to the
    // current clock value.
    pa_time_event* timer =
        deadline_timers_fail.load()
            ? nullptr
            : pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(micros),
                                    &on_deadline, &deadline);
    if (timer == nullptr) {
        // Nothing would wake a wait without its timer once the server stops answering, so the
        // wait cannot promise its deadline: it ends now unless it is already done.
        if (done())
            return WaitEnd::Done;
        RZ_WARN(PULSE_LOG_TARGET, "PulseAudio deadline timer could not be armed; not waiting");
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ? WaitEnd::TimedOut
                                                                  : WaitEnd::Lost;
    }
    WaitEnd end = WaitEnd::Done;
    // Signals wake every waiter whatever they were meant for, so all conditions are tested again
    // after each wake. `done()` comes before the deadline, so a result that arrives together with
    // the timeout still counts.
    for (;;) {
        if (done()) {
            end = WaitEnd::Done;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            end = WaitEnd::Lost;
            break;
        }
        if (deadline.reached) {
            end = WaitEnd::TimedOut;
            break;
        }
        // Releases the lock while asleep and holds it again on return; that gap is what lets the
        // callbacks run.
        pa_threaded_mainloop_wait(mainloop_);
    }
    // The timer points at `deadline` on this stack frame, so it must be freed before returning,
    // whether or not it fired.
    pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return end;
}

// Takes over the caller's reference to `operation` and releases it whatever the outcome; the
// caller must not use it afterwards.
Result<void> PulseConnection::await(pa_operation* operation, std::string_view what,
                                    std::chrono::milliseconds timeout) {
    if (operation == nullptr)
        return std::unexpected(pulse_error(error_code(), what));
    pa_operation_set_state_callback(operation, &on_operation_state, this);
    const WaitEnd end = wait_until(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    // Cancelling keeps the request's own callback from running later, when the data it was given
    // may be gone.
    if (end == WaitEnd::TimedOut)
        pa_operation_cancel(operation);
    // The context may still hold the operation, so the callback pointing at this connection is
    // removed before our reference goes.
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    switch (end) {
        case WaitEnd::Done:
            return {};
        case WaitEnd::Lost:
            return std::unexpected(pulse_error(error_code(), what));
        case WaitEnd::TimedOut:
            break;
    }
    return std::unexpected(pulse_error(PA_ERR_TIMEOUT, what));
}

// The 0 means the signalling thread does not wait for a waiter to accept, so a callback never
// blocks here.
void PulseConnection::wake() const {
    pa_threaded_mainloop_signal(mainloop_, 0);
}

int PulseConnection::error_code() const {
    return pa_context_errno(context_);
}

void PulseConnection::set_lost_handler(std::function<void()> handler) {
    lost_handler_ = std::move(handler);
}

// Runs on every state change. While `connect()` waits no lost handler is set yet, so a failure
// then reaches the caller through the wake alone.
void PulseConnection::on_state(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    connection->wake();
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection->lost_handler_)
        connection->lost_handler_();
}

// Applies to the waits of every connection until it is called again with false.
void fail_pulse_deadline_timers_for_test(bool fail) {
    deadline_timers_fail.store(fail);
}

}  // namespace razuvod::engine
