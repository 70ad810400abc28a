#include "engine/notification_center/notification_center.hpp"

#include <algorithm>
#include <cstdint>
#include <list>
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
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view NOTIFICATION_CENTER_LOG_TARGET =
    "razuvod_engine::engine::notification_center";

struct Queued {
    NotificationType notification;
    // The caller of spawn_notify, for a failed broadcast.
    Location where;
};

// How far the notifications have come: queued, taken from the queue by the dispatcher, put on
// the bus, and finished with by each observer. An observer's position counts the bus's
// notifications it is done with, from the count at its subscription on; it has seen everything
// broadcast once its position equals `broadcast_`. The dispatcher sends and observers subscribe
// under the same lock, so that count is exact.
class DeliveryProgress {
  public:
    struct Observer {
        std::uint64_t position = 0;
    };
    using ObserverEntry = std::list<Observer>::iterator;

    void count_queued() {
        std::lock_guard lock(mutex_);
        ++queued_;
    }

    // Runs `send`, which answers whether the notification reached the bus, and `unsent` when it
    // did not, before the notification counts as dispatched: a wait that ends has seen its report.
    template <class Send, class Unsent>
    void dispatch(Send&& send, Unsent&& unsent) {
        bool sent = false;
        {
            std::lock_guard lock(mutex_);
            sent = send();
            if (sent) {
                ++broadcast_;
            }
        }
        if (!sent) {
            unsent();
        }
        {
            std::lock_guard lock(mutex_);
            ++dispatched_;
        }
        announce();
    }

    // Runs `subscribe` and enters an observer positioned at what the bus has broadcast so far.
    template <class Subscribe>
    auto add_observer(Subscribe&& subscribe) {
        std::lock_guard lock(mutex_);
        auto receiver = subscribe();
        observers_.push_back(Observer{.position = broadcast_});
        return std::pair{std::move(receiver), std::prev(observers_.end())};
    }

    // The observer is done with `count` more of the bus's notifications.
    void advance(ObserverEntry observer, std::uint64_t count) {
        {
            std::lock_guard lock(mutex_);
            observer->position += count;
        }
        announce();
    }

    // The observer's task has ended; nothing waits for it any more.
    void remove(ObserverEntry observer) {
        {
            std::lock_guard lock(mutex_);
            observers_.erase(observer);
        }
        announce();
    }

    bool wait_until_observed(const rt::Clock& clock, rt::Duration timeout) {
        const std::optional<rt::Instant> deadline = clock.deadline_after(timeout);
        rt::WatchReceiver<std::uint64_t> changes = changes_.sender.subscribe();
        std::uint64_t queued_before = 0;
        {
            std::lock_guard lock(mutex_);
            queued_before = queued_;
        }
        std::optional<std::uint64_t> broadcast_before;
        for (;;) {
            // Marked seen before the look, so a change made after it ends the wait below.
            (void)changes.get_and_mark_seen();
            {
                std::lock_guard lock(mutex_);
                if (!broadcast_before && dispatched_ >= queued_before) {
                    broadcast_before = broadcast_;
                }
                if (broadcast_before &&
                    std::ranges::all_of(observers_, [&](const Observer& observer) {
                        return observer.position >= *broadcast_before;
                    })) {
                    return true;
                }
            }
            if (!deadline) {
                rt::select_biased({changes.when_changed()});
            } else if (rt::select_biased(
                           {changes.when_changed(), rt::when_reached(clock, *deadline)}) == 1) {
                return false;
            }
        }
    }

  private:
    void announce() {
        changes_.sender.modify([](std::uint64_t& version) { ++version; });
    }

    std::mutex mutex_;
    std::uint64_t queued_ = 0;
    std::uint64_t dispatched_ = 0;
    std::uint64_t broadcast_ = 0;
    std::list<Observer> observers_;
    rt::Watch<std::uint64_t> changes_{0};
};

// Broadcasts the queued notifications one by one, in queue order, until the queue is closed
// and drained.
void run_dispatcher(rt::Receiver<Queued>& queue, rt::BroadcastSender<NotificationType>& bus,
                    DeliveryProgress& progress) {
    for (;;) {
        auto queued = queue.recv();
        if (!queued) {
            return;
        }
        progress.dispatch([&] { return bus.send(std::move(queued->notification)).has_value(); },
                          [&] {
                              RazuvodEngineErrorCollector::static_collect(ErrorStack::create(
                                  EngineError::notification_send_failed(), queued->where));
                          });
    }
}

// Passes the observer each notification; `done_with(count)` follows every notification it has
// finished with or missed.
template <class DoneWith>
void run_observer(rt::BroadcastReceiver<NotificationType>& receiver, NotificationObserver& observer,
                  DoneWith&& done_with) {
    for (;;) {
        auto notification = receiver.recv();
        if (!notification) {
            if (notification.error().is_lagged()) {
                RZ_WARN(NOTIFICATION_CENTER_LOG_TARGET,
                        "NotificationCenter: Lagged notifications ({}), some messages may have "
                        "been missed.",
                        notification.error().missed());
                observer.on_lagged(notification.error().missed());
                done_with(notification.error().missed());
                continue;
            }
            return;
        }
        if (observer.is_closed()) {
            return;
        }
        if (auto notified = observer.notify(*notification); !notified) {
            ErrorStack error = std::move(notified.error()).add_caller();
            RZ_ERROR(NOTIFICATION_CENTER_LOG_TARGET,
                     "NotificationCenter: Error in observer. Stop observing: {:?}", error);
            RazuvodEngineErrorCollector::static_collect(std::move(error));
            return;
        }
        done_with(1);
    }
}

}  // namespace

struct NotificationBus::State {
    State(rt::BroadcastSender<NotificationType> bus, rt::UnboundedSender<Queued> queue,
          rt::JoinHandle<void> dispatcher, std::shared_ptr<DeliveryProgress> progress)
        : bus(std::move(bus)),
          queue(std::move(queue)),
          dispatcher(std::move(dispatcher)),
          progress(std::move(progress)) {}

    rt::BroadcastSender<NotificationType> bus;
    std::optional<rt::UnboundedSender<Queued>> queue;
    rt::JoinHandle<void> dispatcher;
    std::shared_ptr<DeliveryProgress> progress;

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
    auto progress = std::make_shared<DeliveryProgress>();
    auto dispatcher =
        rt::spawn("NotificationDispatcher",
                  [queue = std::move(queue.receiver), bus = std::move(broadcast.sender),
                   progress]() mutable { run_dispatcher(queue, bus, *progress); });
    state_ = std::make_unique<State>(std::move(bus), std::move(queue.sender), std::move(dispatcher),
                                     std::move(progress));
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
    state_->progress->count_queued();
    (void)state_->queue->send(Queued{std::move(notification), where});
}

void NotificationBus::add_observer(std::unique_ptr<NotificationObserver> observer) {
    auto [receiver, entry] = state_->progress->add_observer([this] { return subscribe(); });
    auto task = rt::spawn("NotificationObserver", [receiver = std::move(receiver), entry = entry,
                                                   progress = state_->progress,
                                                   observer = std::move(observer)]() mutable {
        // However the task ends, an abort included, no wait counts on it any more.
        struct Removal {
            DeliveryProgress& progress;
            DeliveryProgress::ObserverEntry entry;
            ~Removal() { progress.remove(entry); }
        } removal{*progress, entry};
        run_observer(receiver, *observer,
                     [&](std::uint64_t count) { progress->advance(entry, count); });
    });
    std::lock_guard lock(state_->observers_mutex);
    std::erase_if(state_->observers,
                  [](const rt::JoinHandle<void>& ended) { return ended.is_finished(); });
    state_->observers.push_back(std::move(task));
}

bool NotificationBus::wait_until_observed(const rt::Clock& clock, rt::Duration timeout) {
    return state_->progress->wait_until_observed(clock, timeout);
}

void NotificationBus::stop() {
    state_->dispatcher.abort();
    std::lock_guard lock(state_->observers_mutex);
    for (rt::JoinHandle<void>& observer : state_->observers) {
        observer.abort();
    }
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

bool NotificationCenter::wait_until_observed(const rt::Clock& clock, rt::Duration timeout) {
    return bus().wait_until_observed(clock, timeout);
}

void NotificationCenter::stop() {
    bus().stop();
}

}  // namespace razuvod::engine
