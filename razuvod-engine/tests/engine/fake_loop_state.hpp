/*
 * Offers event-loop tests a small service whose requests record a number, block the loop, answer,
 * lease, stop or throw, with one state for singleton loops and one for instance loops. Both states
 * pass requests to the same handler and note what happens in a shared journal, which the test
 * reads or waits on under its lock. Helper functions build the requests: some wait for the answer,
 * others only queue. To fix what is queued at a given moment, hold the loop with a closed gate,
 * queue the requests, then open the gate.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error/engine_error.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::testing {

inline constexpr std::string_view FAKE_SERVICE = "FakeService";

// The requests of the fake services.
struct FakeEvent {
    // Recorded in the journal, in order.
    struct Record {
        int value;
    };
    // Keeps the loop busy until the gate opens.
    struct Hold {
        std::shared_ptr<std::latch> gate;
    };
    // Answers how many values were recorded.
    struct Ping {
        rt::OneshotSender<Result<std::size_t>> reply;
    };
    // Answers a new lease on the loop.
    struct TakeLease {
        std::optional<std::string> name;
        rt::OneshotSender<Result<TaskAssigner>> reply;
    };
    // Answers, then ends the loop's service.
    struct Stop {
        rt::OneshotSender<Result<void>> reply;
    };
    // An unrecoverable fault inside the state.
    struct Panic {};

    std::variant<Record, Hold, Ping, TakeLease, Stop, Panic> request;
};

// What a fake state did, shared with the test.
class Journal {
  public:
    // Changes the journal under its lock and wakes waiters after releasing it, so they don't wake
    // only to block on the mutex. The function must not call back into the journal, as the mutex
    // isn't recursive.
    template <class F>
    void update(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change(*this);
        }
        changed_.notify_all();
    }

    // Has no time limit: a condition that never comes true hangs the test.
    template <class P>
    void wait_until(P&& holds) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holds(std::as_const(*this)); });
    }

    // Returns by value, so no reference to a field outlives the lock.
    template <class F>
    auto read(F&& look) {
        std::lock_guard lock(mutex_);
        return look(std::as_const(*this));
    }

    // The fields are public for the functions passed to update, read and wait_until. While a loop
    // runs, reach them only through those.
    std::vector<int> recorded;
    int finish_calls = 0;
    // The lease count at each call of the instance state's hook.
    std::vector<std::uint64_t> counts_seen_by_hook;
    int force_cancelled = 0;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Handles one request; true when it ends the loop's service.
inline bool handle(FakeEvent event, Journal& journal, TaskAssignerCounter& counter) {
    struct Visitor {
        Journal& journal;
        TaskAssignerCounter& counter;

        bool operator()(FakeEvent::Record& record) {
            journal.update([&](Journal& j) { j.recorded.push_back(record.value); });
            return false;
        }
        bool operator()(FakeEvent::Hold& hold) {
            // Blocks the loop itself, so later requests wait in the mailbox until the gate opens.
            hold.gate->wait();
            return false;
        }
        bool operator()(FakeEvent::Ping& ping) {
            const std::size_t recorded =
                journal.read([](const Journal& j) { return j.recorded.size(); });
            (void)ping.reply.send(recorded);
            return false;
        }
        bool operator()(FakeEvent::TakeLease& take) {
            (void)take.reply.send(counter.assigner(std::move(take.name)));
            return false;
        }
        bool operator()(FakeEvent::Stop& stop) {
            (void)stop.reply.send(Result<void>());
            // The reply has already gone out, so a caller back from stop() can't assume that the
            // loop has ended; that takes a join.
            return true;
        }
        bool operator()(FakeEvent::Panic& /*panic*/) { throw std::runtime_error("state broke"); }
    };
    return std::visit(Visitor{journal, counter}, event.request);
}

class FakeSingletonState {
  public:
    explicit FakeSingletonState(std::shared_ptr<Journal> journal, bool finish_fails = false)
        : journal_(std::move(journal)), finish_fails_(finish_fails) {}

    bool accept(FakeEvent event, rt::MailboxReceiver<FakeEvent>& /*receiver*/,
                TaskAssignerCounter& counter) {
        return handle(std::move(event), *journal_, counter);
    }

    Result<void> finish() {
        // Counted before the result is chosen, so a failing finish is recorded too.
        journal_->update([](Journal& j) { ++j.finish_calls; });
        if (finish_fails_) {
            return fail(EngineError::not_initialized("FakeModel"));
        }
        return {};
    }

  private:
    std::shared_ptr<Journal> journal_;
    bool finish_fails_;
};

struct FakeInstanceData {
    int id = 0;
};

using FakeInstanceSender = InstanceEventSender<FakeEvent, FakeInstanceData>;

struct FakeInstanceOptions {
    // What the lease hook answers.
    bool zero_leases_finish = true;
    bool init_fails = false;
};

class FakeInstanceState {
  public:
    FakeInstanceState(std::shared_ptr<Journal> journal, FakeInstanceOptions options,
                      std::shared_ptr<std::latch> finishing_gate)
        : journal_(std::move(journal)),
          options_(options),
          finishing_gate_(std::move(finishing_gate)) {}

    Result<void> init(const FakeInstanceSender& /*sender*/) {
        if (options_.init_fails) {
            return fail(EngineError::not_initialized("FakeInstance"));
        }
        return {};
    }

    bool accept(FakeEvent event, rt::MailboxReceiver<FakeEvent>& /*receiver*/,
                TaskAssignerCounter& counter) {
        return handle(std::move(event), *journal_, counter);
    }

    bool on_task_assigner_counter_changed(TaskAssignerCounter& counter) {
        const std::uint64_t count = counter.current_count();
        journal_->update([&](Journal& j) { j.counts_seen_by_hook.push_back(count); });
        // The answer doesn't depend on the count: the hook gives the same one at 0 leases as at 2.
        return options_.zero_leases_finish;
    }

    // The finishing task waits for the gate.
    rt::JoinHandle<void> finish() {
        // Counted before the task that waits for the gate is started, so with a closed gate a test
        // can wait for this count and then act while the loop is finishing.
        journal_->update([](Journal& j) { ++j.finish_calls; });
        return rt::spawn("FakeFinishing", [gate = finishing_gate_] { gate->wait(); });
    }

    void on_force_cancel_event(FakeEvent& /*event*/) {
        journal_->update([](Journal& j) { ++j.force_cancelled; });
    }

  private:
    std::shared_ptr<Journal> journal_;
    FakeInstanceOptions options_;
    std::shared_ptr<std::latch> finishing_gate_;
};

// An open gate.
inline std::shared_ptr<std::latch> open_gate() {
    // A count of 0 lets wait() return at once. Don't call count_down() on it, since a latch can't
    // go below zero.
    return std::make_shared<std::latch>(0);
}
inline std::shared_ptr<std::latch> closed_gate() {
    // One count_down() opens it for good; a latch can't be closed again or counted down further.
    return std::make_shared<std::latch>(1);
}

// The request helpers a service would offer on its sender.
template <class Sender>
Result<std::size_t> ping(const Sender& sender) {
    // Waits for the answer. As the queue is served in order, values recorded earlier through the
    // same sender are in the count.
    return sender.template request<std::size_t>(
        FAKE_SERVICE, [](auto reply) { return FakeEvent{FakeEvent::Ping{std::move(reply)}}; });
}

template <class Sender>
Result<TaskAssigner> take_lease(const Sender& sender, std::optional<std::string> name) {
    return sender.template request<TaskAssigner>(FAKE_SERVICE, [&](auto reply) {
        return FakeEvent{FakeEvent::TakeLease{std::move(name), std::move(reply)}};
    });
}

template <class Sender>
Result<void> stop(const Sender& sender) {
    return sender.template request<void>(
        FAKE_SERVICE, [](auto reply) { return FakeEvent{FakeEvent::Stop{std::move(reply)}}; });
}

template <class Sender>
void record(const Sender& sender, int value) {
    // ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
    // goes on after a failure here.
    ASSERT_TRUE(sender.send(FakeEvent{FakeEvent::Record{value}}, FAKE_SERVICE));
}

template <class Sender>
void hold(const Sender& sender, std::shared_ptr<std::latch> gate) {
    ASSERT_TRUE(sender.send(FakeEvent{FakeEvent::Hold{std::move(gate)}}, FAKE_SERVICE));
}

// Queues a ping without waiting, and returns where its answer will arrive.
template <class Sender>
rt::OneshotReceiver<Result<std::size_t>> queue_ping(const Sender& sender) {
    auto [reply, answer] = rt::Oneshot<Result<std::size_t>>();
    // EXPECT_TRUE rather than ASSERT_TRUE, because this function returns a value.
    EXPECT_TRUE(sender.send(FakeEvent{FakeEvent::Ping{std::move(reply)}}, FAKE_SERVICE));
    // The explicit move is needed: a structured binding isn't moved implicitly on return.
    return std::move(answer);
}

}  // namespace razuvod::engine::testing
