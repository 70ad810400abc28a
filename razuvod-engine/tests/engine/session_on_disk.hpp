#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/task/background_task.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine::testing {

// A session on a real database file in a temporary folder, served by its real instance loop
// and reached through the requests the background tasks use. Each session has a key of its
// own, so the records of the process-wide bus can tell them apart.
class SessionOnDisk {
  public:
    explicit SessionOnDisk(const std::string& folder_name)
        : folder_(folder_name), key_(KeyData{next_key_index(), 1}) {
        TranscriptInstance instance = test_support::ok(TranscriptInstance::create(database_path()));
        // Stored transcriptions are announced on the bus, as the engine has it.
        instance.set_inserted_notifier([key = key_](std::int64_t transcription_id) {
            NotificationCenter::spawn_notify(
                NotificationType::TranscriptionInserted{transcription_id, key});
        });
        auto started = test_support::ok(InstanceEventLoop::create<TranscriptInstanceEvent>(
            "TranscriptInstance",
            TranscriptInstanceEventLoopState::create(std::move(instance), key_),
            TranscriptInstanceEventData{key_, SummarySaveLock()},
            RazuvodEngineErrorCollector(errors_.sender)));
        sender_.emplace(std::move(started.sender));
        loop_ = std::move(started.loop);
        requests_ = make_instance_requests(*sender_);
    }

    ~SessionOnDisk() { close_session(); }

    SessionOnDisk(const SessionOnDisk&) = delete;
    SessionOnDisk& operator=(const SessionOnDisk&) = delete;

    // Starts a background-task loop of the kind over the session with `task`, timed by
    // `clock`; the loop's own errors go to the session's collector.
    template <class Key>
    BackgroundTaskEventLoop::Started<TranscriptBackgroundEvent, TranscriptBackgroundData<Key>>
    start_loop(std::unique_ptr<TranscriptBackgroundTaskImpl<Key>> task, const rt::Clock& clock) {
        auto state = test_support::ok(TranscriptBackgroundEventLoopState<Key>::create(
            requests_, test_support::ok(requests_->get_postprocess_event_receiver()), clock));
        state.set_task_impl(std::move(task));
        return test_support::ok(BackgroundTaskEventLoop::create<TranscriptBackgroundEvent>(
            std::string(BackgroundTaskKind<Key>::NAME), std::move(state),
            TranscriptBackgroundData<Key>{Key{KeyData{1, 1}}, key_},
            RazuvodEngineErrorCollector(errors_.sender)));
    }

    // Ends the instance loop; requests then fail with NotAvailable.
    void close_session() {
        if (sender_) {
            (void)close(*sender_);
            (void)loop_.join();
            sender_.reset();
        }
    }

    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path database_path() const {
        return folder_.path() / TRANSCRIPT_DATA_FILE_NAME;
    }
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
