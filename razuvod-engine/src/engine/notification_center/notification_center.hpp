#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>

#include "engine/notification_center/notification_type.hpp"
#include "error_stack/result.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {

// Turns notifications into work. Each registered observer runs in a task of its own and sees
// one notification at a time, in bus order.
class NotificationObserver {
  public:
    virtual ~NotificationObserver() = default;

    // Handles one notification. A failure ends the observer: it is logged and handed to the
    // engine error collector.
    virtual Result<void> notify(const NotificationType& notification) = 0;

    // True once the loop the observer feeds has gone; the observer then ends quietly at its
    // next notification, before notify. Observers that feed no loop are never closed.
    virtual bool is_closed() const { return false; }

    // Called when `missed` notifications were dropped for this observer because it fell more
    // than the bus's capacity behind, before it is handed the oldest one still held.
    virtual void on_lagged(std::uint64_t /*missed*/) {}
};

// A broadcast bus of notifications that keeps 128 of them for receivers that fall behind.
//
// Notifications are handed to one dispatcher task in the order of the spawn_notify calls, so a
// caller's notifications reach the bus in the order it made them (a step's "started" never
// overtakes its "finished"). Every receiver gets them in bus order.
class NotificationBus {
  public:
    // Requested capacity; the ring rounds it up to 128.
    static constexpr std::size_t CAPACITY = 100;

    NotificationBus();
    // Closes the bus and waits until the dispatcher has broadcast what is queued and every
    // observer task has ended.
    ~NotificationBus();

    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // A receiver that sees the notifications broadcast from now on.
    rt::BroadcastReceiver<NotificationType> subscribe() const;

    // Queues the notification for broadcast and returns at once. When nobody is subscribed at
    // broadcast time, the notification is dropped and EngineError NotificationSendFailed, with
    // `where`, goes to the engine error collector.
    void spawn_notify(NotificationType notification,
                      Location where = std::source_location::current());

    // Subscribes the observer now and starts its task, which passes it every notification from
    // now on. The observer lives as long as its task.
    void add_observer(std::unique_ptr<NotificationObserver> observer);

    // Waits until every notification queued before this call has been broadcast and every
    // observer still running has finished with it (or missed it by falling behind). False when
    // `timeout` of `clock` passed first.
    bool wait_until_observed(const rt::Clock& clock, rt::Duration timeout);

    // Stops the dispatcher and every observer at their next wait, without waiting for them:
    // for the end of the process, once what they were handed has been observed. A notification
    // queued later is dropped.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process-wide notification bus, created on first use and never closed; the end of the
// process stops its tasks. Reached without the engine.
class NotificationCenter {
  public:
    static rt::BroadcastReceiver<NotificationType> subscribe();
    static void spawn_notify(NotificationType notification,
                             Location where = std::source_location::current());
    static void add_observer(std::unique_ptr<NotificationObserver> observer);
    static bool wait_until_observed(const rt::Clock& clock, rt::Duration timeout);
    static void stop();

    static NotificationBus& bus();
};

}  // namespace razuvod::engine
