#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "runtime/channel.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine::testing {

// A session on a real database file in a temporary folder, served by its real instance loop
// and reached through the requests the background tasks use. Each session has a key of its
// own.
class SessionOnDisk {
  public:
    explicit SessionOnDisk(const std::string& folder_name)
        : folder_(folder_name), key_(KeyData{next_key_index(), 1}) {
        auto started = test_support::ok(InstanceEventLoop::create<TranscriptInstanceEvent>(
            "TranscriptInstance",
            TranscriptInstanceEventLoopState::create(
                test_support::ok(
                    TranscriptInstance::create(folder_.path() / TRANSCRIPT_DATA_FILE_NAME)),
                key_),
            TranscriptInstanceEventData{key_, SummarySaveLock()},
            RazuvodEngineErrorCollector(errors_.sender)));
        sender_.emplace(std::move(started.sender));
        loop_ = std::move(started.loop);
        requests_ = make_instance_requests(*sender_);
    }

    ~SessionOnDisk() { close_session(); }

    SessionOnDisk(const SessionOnDisk&) = delete;
    SessionOnDisk& operator=(const SessionOnDisk&) = delete;

    // Ends the instance loop; requests then fail with NotAvailable.
    void close_session() {
        if (sender_) {
            (void)close(*sender_);
            (void)loop_.join();
            sender_.reset();
        }
    }

    const std::filesystem::path& folder() const { return folder_.path(); }
    TranscriptInstanceKey key() const { return key_; }
    const TranscriptInstanceEventSender& sender() const { return *sender_; }
    const SharedInstanceRequests& requests() const { return requests_; }

  private:
    static std::uint32_t next_key_index() {
        static std::atomic<std::uint32_t> next{1};
        return next++;
    }

    test_support::TempDir folder_;
    TranscriptInstanceKey key_;
    rt::Channel<ErrorStack> errors_{RazuvodEngineErrorCollector::CAPACITY};
    std::optional<TranscriptInstanceEventSender> sender_;
    InstanceEventLoop loop_;
    SharedInstanceRequests requests_;
};

}  // namespace razuvod::engine::testing
