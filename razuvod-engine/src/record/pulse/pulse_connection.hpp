#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace razuvod::engine {

// Where the sound server is: libpulse's own choice (PULSE_SERVER, client.conf, the user's
// runtime directory) when empty, else a server string such as "unix:/run/user/1000/pulse/native".
using PulseServer = std::optional<std::string>;

// How long a connection or a request may take before it counts as unanswered.
inline constexpr std::chrono::milliseconds PULSE_TIMEOUT{5000};

// A connection to the PulseAudio server on a threaded mainloop of its own. libpulse is called
// with the mainloop locked (`lock()`); callbacks run on the mainloop thread with the lock held
// and wake waiters with `wake()`.
class PulseConnection {
  public:
    // Connects without starting a server, so a missing server fails at once, and gives up on a
    // server that does not answer within `timeout`. Fails with InternalMacOS carrying
    // PulseAudio's error code.
    static Result<std::unique_ptr<PulseConnection>> connect(
        const PulseServer& server, std::chrono::milliseconds timeout = PULSE_TIMEOUT);
    ~PulseConnection();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the mainloop lock; never taken on the mainloop thread (callbacks already hold it).
    class Lock {
      public:
        explicit Lock(pa_threaded_mainloop* mainloop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* mainloop_;
    };
    [[nodiscard]] Lock lock() const { return Lock(mainloop_); }

    pa_context* context() const noexcept { return context_; }

    enum class WaitEnd { Done, Lost, TimedOut };
    // With the lock held: waits until `done()` holds, the connection fails or `timeout` passes.
    // When no deadline timer can be armed it does not wait at all (TimedOut unless done).
    WaitEnd wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = PULSE_TIMEOUT);
    // With the lock held: waits for a request to finish. Fails with InternalMacOS when the
    // request could not be made (null), the connection failed or the server did not answer;
    // `what` names the request in the error's context.
    Result<void> await(pa_operation* operation, std::string_view what,
                       std::chrono::milliseconds timeout = PULSE_TIMEOUT);
    // Wakes the waiters; called from callbacks.
    void wake() const;
    // With the lock held: the last error code of the connection.
    int error_code() const;
    // With the lock held: `handler` runs on the mainloop thread once the connection to the
    // server is lost.
    void set_lost_handler(std::function<void()> handler);

  private:
    PulseConnection() = default;
    static void on_state(pa_context* context, void* self);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void()> lost_handler_;
};

// InternalMacOS with `code`, described as "PulseAudio <what>: <PulseAudio's text for code>".
ErrorStack pulse_error(int code, std::string_view what,
                       Location where = std::source_location::current());

// PulseAudio's text for an error code.
std::string pulse_error_text(int code);

// Test seam: every wait's deadline timer fails to arm, as when libpulse runs out of memory.
void fail_pulse_deadline_timers_for_test(bool fail);

}  // namespace razuvod::engine
