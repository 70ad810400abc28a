#include "crash_report/client.hpp"

#include <chrono>
#include <random>
#include <utility>

#include <fmt/core.h>

#include "crash_report/log_target.hpp"
#include "crash_report/transport.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::crash_report {
namespace {

struct ScopeTags {
    std::mutex mutex;
    std::map<std::string, std::string> tags;
};

// Never destroyed: reports made while the process exits still read it.
ScopeTags& scope() {
    static auto* const instance = new ScopeTags();
    return *instance;
}

// 32 random lower-case hexadecimal digits.
std::string new_event_id() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return fmt::format("{:016x}{:016x}", random(), random());
}

double seconds_since_epoch() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

}  // namespace

// The envelopes waiting for the sender, shared with the sender thread, which may outlive the
// client when a transfer takes longer than the close waits.
struct CrashReportClient::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> envelopes;
    bool sending = false;
    bool closed = false;    // no more reports are taken
    bool stopping = false;  // the sender ends at its next look at the queue
    bool finished = false;  // the sender has ended
};

CrashReportClient::CrashReportClient(ClientOptions options)
    : options_(std::move(options)), queue_(std::make_shared<Queue>()) {
    sender_ = rt::spawn("crash-report", [queue = queue_, endpoint = options_.endpoint] {
        std::unique_lock lock(queue->mutex);
        for (;;) {
            queue->changed.wait(lock, [&] { return queue->stopping || !queue->envelopes.empty(); });
            if (queue->stopping) {
                break;
            }
            std::string envelope = std::move(queue->envelopes.front());
            queue->envelopes.pop_front();
            queue->sending = true;
            lock.unlock();
            if (auto sent = post_envelope(endpoint, envelope); !sent) {
                RZ_WARN(CRASH_REPORT_LOG_TARGET,
                        log::Fields{{"error", sent.error().debug_string()}},
                        "Crash report not sent");
            }
            lock.lock();
            queue->sending = false;
            queue->changed.notify_all();
        }
        queue->finished = true;
        queue->changed.notify_all();
    });
}

CrashReportClient::~CrashReportClient() {
    close();
}

void CrashReportClient::capture(Report report) {
    for (auto& [name, value] : scope_tags()) {
        report.tags.try_emplace(name, std::move(value));
    }
    if (options_.before_send && !options_.before_send(report)) {
        return;
    }
    std::string envelope = envelope_text(report, {.event_id = new_event_id(),
                                                  .release = options_.release,
                                                  .timestamp = seconds_since_epoch()});
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->closed || queue_->envelopes.size() >= QUEUE_CAPACITY) {
            return;
        }
        queue_->envelopes.push_back(std::move(envelope));
    }
    queue_->changed.notify_all();
}

bool CrashReportClient::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue_->mutex);
    return queue_->changed.wait_for(lock, timeout, [&] {
        return queue_->finished || (queue_->envelopes.empty() && !queue_->sending);
    });
}

void CrashReportClient::close(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->closed) {
            return;
        }
        queue_->closed = true;
    }
    flush(timeout);
    bool transfer_running = false;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        transfer_running = queue_->sending;
    }
    queue_->changed.notify_all();
    // An idle sender ends at once; a running transfer ends within its own time limit, and the
    // end of the process waits for it within its bound.
    if (transfer_running) {
        sender_ = {};
    } else {
        (void)sender_.join();
    }
}

void set_scope_tags(std::map<std::string, std::string> tags) {
    ScopeTags& current = scope();
    std::lock_guard lock(current.mutex);
    current.tags = std::move(tags);
}

std::map<std::string, std::string> scope_tags() {
    ScopeTags& current = scope();
    std::lock_guard lock(current.mutex);
    return current.tags;
}

}  // namespace razuvod::app::crash_report
