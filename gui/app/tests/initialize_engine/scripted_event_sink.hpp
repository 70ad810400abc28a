#pragma once

// For the set-up tests: an application handle whose event sink the test can make fail or hold,
// and whose delivered events the test waits for.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.hpp"
#include "error/error.hpp"
#include "events/event_sink.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "runtime/channel.hpp"

namespace razuvod::app::testing {

class ScriptedEventSink final : public events::EventSink {
  public:
    Result<void> emit(std::string_view name, std::string payload_json) override {
        bool hold = false;
        bool failing = false;
        {
            std::lock_guard lock(mutex_);
            hold = std::exchange(hold_next_, false);
            if (fail_next_ > 0) {
                --fail_next_;
                failing = true;
            }
        }
        if (hold) {
            (void)held_.sender.send(EmittedEvent{std::string(name), payload_json});
            (void)released_.receiver.recv();
        }
        if (failing) {
            (void)refused_.sender.send(EmittedEvent{std::string(name), std::move(payload_json)});
            return fail(Error::other("the page is gone"));
        }
        (void)delivered_.sender.send(EmittedEvent{std::string(name), std::move(payload_json)});
        return {};
    }

    // The next `count` emits fail.
    void fail_next(int count) {
        std::lock_guard lock(mutex_);
        fail_next_ = count;
    }
    // The next emit waits, once it has begun, until release().
    void hold_next() {
        std::lock_guard lock(mutex_);
        hold_next_ = true;
    }
    // Waits until the held emit has begun and returns its event.
    EmittedEvent wait_until_held() { return held_.receiver.recv().value(); }
    void release() { (void)released_.sender.send(true); }

    // The next event refused by fail_next, waiting for it.
    EmittedEvent next_refused() { return refused_.receiver.recv().value(); }

    // The next event delivered, waiting for it.
    EmittedEvent next() { return delivered_.receiver.recv().value(); }
    // The events delivered and not yet taken, without waiting.
    std::vector<EmittedEvent> rest() {
        std::vector<EmittedEvent> events;
        while (auto event = delivered_.receiver.try_recv()) {
            events.push_back(std::move(*event));
        }
        return events;
    }

  private:
    std::mutex mutex_;
    int fail_next_ = 0;       // guarded by mutex_
    bool hold_next_ = false;  // guarded by mutex_
    rt::UnboundedChannel<EmittedEvent> held_;
    rt::UnboundedChannel<bool> released_;
    rt::UnboundedChannel<EmittedEvent> refused_;
    rt::UnboundedChannel<EmittedEvent> delivered_;
};

// An application handle with the event registry mounted and a scripted sink.
struct ScriptedApp {
    ScriptedApp() { events::events().mount(app); }

    std::shared_ptr<ScriptedEventSink> page = std::make_shared<ScriptedEventSink>();
    AppHandle app{std::make_shared<ManagedState>(), page};
};

}  // namespace razuvod::app::testing
