#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "crash_report/endpoint.hpp"
#include "crash_report/report.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::app::crash_report {

// The longest a flush, or the close of a client, waits for queued reports to be sent.
inline constexpr std::chrono::milliseconds SHUTDOWN_TIMEOUT{2000};

struct ClientOptions {
    Endpoint endpoint;
    std::string release;
    // Scrubs a report in place; false drops it. Runs on the thread that captures.
    std::function<bool(Report&)> before_send;
};

// A reporting client: reports are scrubbed where they are captured and queued, and one sender
// thread posts them one after another (post_envelope). Every report is sent (no sampling, no
// performance data).
class CrashReportClient {
  public:
    // Reports queued beyond this are dropped, so a burst of errors cannot grow memory.
    static constexpr std::size_t QUEUE_CAPACITY = 30;

    // Starts the sender thread; throws std::system_error when no thread can be created.
    explicit CrashReportClient(ClientOptions options);
    // Closes the client.
    ~CrashReportClient();
    CrashReportClient(const CrashReportClient&) = delete;
    CrashReportClient& operator=(const CrashReportClient&) = delete;

    // Adds the scope's tags the report does not set, scrubs it and queues it without waiting.
    // Nothing happens once the client is closed.
    void capture(Report report);

    // Waits until every queued report has been sent, for `timeout` at most; true when the
    // queue emptied in time.
    bool flush(std::chrono::milliseconds timeout);

    // Takes no more reports, waits up to `timeout` for the queued ones and ends the sender
    // (a transfer still running finishes by itself). Later calls do nothing.
    void close(std::chrono::milliseconds timeout = SHUTDOWN_TIMEOUT);

  private:
    struct Queue;

    ClientOptions options_;
    std::shared_ptr<Queue> queue_;
    rt::JoinHandle<void> sender_;
};

// The tags set once on the process-wide scope, attached to the reports of every client.
void set_scope_tags(std::map<std::string, std::string> tags);
std::map<std::string, std::string> scope_tags();

}  // namespace razuvod::app::crash_report
