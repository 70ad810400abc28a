#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "llm/process/log/log_messages.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"

// The worker end of the log relay: two bounded queues (records, states) and one writer task
// that sends them as frames to the application's log socket.
namespace razuvod::engine::llm::process::log {

// Whether the worker forwards its log records; set once its request server runs, never
// cleared. Events racing with the switch may or may not be forwarded.
extern std::atomic<bool> REMOTE_LOG_FORWARDING_ENABLED;

inline constexpr std::size_t LOG_QUEUE_CAPACITY = 100;

// A shared handle: copies use the same queues and writer.
class LLMProcessLogClient {
  public:
    // A client when RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME is set and not blank; the name is
    // kept as given (not trimmed).
    static std::optional<LLMProcessLogClient> from_env();

    explicit LLMProcessLogClient(std::string service_name);

    // Offers the record without waiting; a full (100 waiting) or closed queue refuses it.
    Result<void> send_record(LLMProcessLogRecord record) const;
    // Waits for room in the state queue; fails once the writer has ended. Stop-aware.
    Result<void> send_state_wait(LLMProcessLogState state) const;

    // Ends the writer before the process does: what is queued is sent within `bound`, a writer
    // still busy then (a relay that stopped reading) is stopped, and its thread is joined. Every
    // later record and state is refused. (Releasing the last copy instead closes the queues, and
    // the writer ends on its own once it has sent what they hold.)
    void close(const rt::Clock& clock, rt::Duration bound) const;

  private:
    struct Senders {
        rt::Sender<LLMProcessLogRecord> records;
        rt::Sender<LLMProcessLogState> states;
    };
    struct Inner {
        std::mutex mutex;
        std::string service_name;
        std::optional<Senders> senders;  // made, with the writer, on the first send
        std::optional<rt::JoinHandle<void>> writer;  // joined by close()
        bool closed = false;
    };

    // The queues, made with the writer on the first send; "channel closed" once closed.
    Result<Senders> ensure_senders() const;

    std::shared_ptr<Inner> inner_;
};

}  // namespace razuvod::engine::llm::process::log
