#include "engine/notification_center/notification_center.hpp"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine::notification_center";

struct Queued {
    NotificationType notification;
    // The caller of spawn_notify, for a failed broadcast.
    Location where;
};

// Broadcasts the queued notifications one by one, in queue order, until the queue is closed
// and drained.
void run_dispatcher(rt::Receiver<Queued>& queue, rt::BroadcastSender<NotificationType>& bus) {
    for (;;) {
        auto queued = queue.recv();
        if (!queued) {
            return;
        }
        if (!bus.send(std::move(queued->notification))) {
            RazuvodEngineErrorCollector::static_collect(
                ErrorStack::create(EngineError::notification_send_failed(), queued->where));
        }
    }
}

void run_observer(rt::BroadcastReceiver<NotificationType>& receiver,
                  NotificationObserver& observer) {
    for (;;) {
        auto notification = receiver.recv();
        if (!notification) {
            if (notification.error().is_lagged()) {
                RZ_WARN(TARGET,
                        "NotificationCenter: Lagged notifications ({}), some messages may have "
                        "been missed.",
                        notification.error().missed());
                observer.on_lagged(notification.error().missed());
                continue;
            }
            return;
        }
        if (observer.is_closed()) {
            return;
        }
        if (auto notified = observer.notify(*notification); !notified) {
            ErrorStack error = std::move(notified.error()).add_caller();
            RZ_ERROR(TARGET, "NotificationCenter: Error in observer. Stop observing: {:?}", error);
            RazuvodEngineErrorCollector::static_collect(std::move(error));
            return;
        }
    }
}

}  // namespace

struct NotificationBus::State {
    State(rt::BroadcastSender<NotificationType> bus, rt::UnboundedSender<Queued> queue,
          rt::JoinHandle<void> dispatcher)
        : bus(std::move(bus)), queue(std::move(queue)), dispatcher(std::move(dispatcher)) {}

    rt::BroadcastSender<NotificationType> bus;
    std::optional<rt::UnboundedSender<Queued>> queue;
    rt::JoinHandle<void> dispatcher;

    std::mutex observers_mutex;
    // The observer tasks, kept so that closing the bus can wait for them.
    std::vector<rt::JoinHandle<void>> observers;
};

NotificationBus::NotificationBus() {
    rt::Broadcast<NotificationType> broadcast(CAPACITY);
    rt::UnboundedChannel<Queued> queue;
    rt::BroadcastSender<NotificationType> bus = broadcast.sender;
    {
        // Only subscribers made through subscribe() receive.
        auto unused = std::move(broadcast.receiver);
    }
    auto dispatcher =
        rt::spawn("NotificationDispatcher",
                  [queue = std::move(queue.receiver), bus = std::move(broadcast.sender)]() mutable {
                      run_dispatcher(queue, bus);
                  });
    state_ =
        std::make_unique<State>(std::move(bus), std::move(queue.sender), std::move(dispatcher));
}

NotificationBus::~NotificationBus() {
    state_->queue.reset();
    (void)state_->dispatcher.join();
    { auto released = std::move(state_->bus); }
    std::vector<rt::JoinHandle<void>> observers;
    {
        std::lock_guard lock(state_->observers_mutex);
        observers = std::move(state_->observers);
    }
    for (rt::JoinHandle<void>& observer : observers) {
        (void)observer.join();
    }
}

rt::BroadcastReceiver<NotificationType> NotificationBus::subscribe() const {
    return state_->bus.subscribe();
}

void NotificationBus::spawn_notify(NotificationType notification, Location where) {
    // The dispatcher ends only when the bus closes, so the queue takes every notification.
    (void)state_->queue->send(Queued{std::move(notification), where});
}

void NotificationBus::add_observer(std::unique_ptr<NotificationObserver> observer) {
    auto task = rt::spawn("NotificationObserver",
                          [receiver = subscribe(), observer = std::move(observer)]() mutable {
                              run_observer(receiver, *observer);
                          });
    std::lock_guard lock(state_->observers_mutex);
    std::erase_if(state_->observers,
                  [](const rt::JoinHandle<void>& ended) { return ended.is_finished(); });
    state_->observers.push_back(std::move(task));
}

NotificationBus& NotificationCenter::bus() {
    static NotificationBus* const bus = new NotificationBus();
    return *bus;
}

rt::BroadcastReceiver<NotificationType> NotificationCenter::subscribe() {
    return bus().subscribe();
}

void NotificationCenter::spawn_notify(NotificationType notification, Location where) {
    bus().spawn_notify(std::move(notification), where);
}

void NotificationCenter::add_observer(std::unique_ptr<NotificationObserver> observer) {
    bus().add_observer(std::move(observer));
}

}  // namespace razuvod::engine
