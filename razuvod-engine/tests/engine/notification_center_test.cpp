/*
 * Tests the notification bus with recording observers and plain subscriptions, then the JSON form
 * and type entries of two enumerations. The fixture holds one bus and one shared record; a
 * RecordingObserver handed to the bus writes there outside the test's thread, and the test reads
 * it or waits on it. Notifications go out through spawn_notify, which does not wait for delivery,
 * so send_all follows them with a subscription of its own. A test that checks what an observer
 * finally saw must first close the bus, wait for the observers or wait on the record.
 */
#include "engine/notification_center/notification_center.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collected_errors.hpp"
#include "error/engine_error.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "log/testing/log_capture.hpp"
#include "observed.hpp"
#include "runtime/blocking.hpp"
#include "runtime/clock.hpp"
#include "runtime/running_threads.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

using testing::Gate;
using testing::Observed;

constexpr TranscriptInstanceKey NOTIFIED_INSTANCE_KEY{KeyData{2, 1}};

NotificationType transcription_inserted(std::int64_t transcription_id) {
    return NotificationType::TranscriptionInserted{transcription_id, NOTIFIED_INSTANCE_KEY};
}

// Dereferences get_if without a check, so the notification must be a TranscriptionInserted; the
// bus tests send no other type.
std::int64_t transcription_id_of(const NotificationType& notification) {
    return notification.get_if<NotificationType::TranscriptionInserted>()->transcription_id;
}

struct ObserverRecord {
    std::vector<std::int64_t> notified;
    // Counts the calls of is_closed, which lets a test tell an observer that was asked once and
    // ended from one that never ran.
    int closed_checks = 0;
};

// Records what it is given. Optionally waits at a gate in its first notify, fails every notify,
// or reports its loop gone.
class RecordingObserver final : public NotificationObserver {
  public:
    struct Options {
        // Shared with the test, which opens it; null means that no notify waits.
        std::shared_ptr<Gate> first_notify_gate{};
        bool fails = false;
        bool closed = false;
    };

    RecordingObserver(std::shared_ptr<Observed<ObserverRecord>> record, Options options)
        : record_(std::move(record)), options_(std::move(options)) {}

    // Records the id before it waits or fails, so the test can see a notification whose notify is
    // still blocked or returned an error.
    Result<void> notify(const NotificationType& notification) override {
        bool first = false;
        // The size is read under the same lock as the push. "First" therefore means first in the
        // shared record, which is why a test that wants a fresh gate wait also needs a fresh
        // record.
        record_->update([&](ObserverRecord& r) {
            r.notified.push_back(transcription_id_of(notification));
            first = r.notified.size() == 1;
        });
        // Stands outside update on purpose: waiting with the record's mutex held would block the
        // test's wait_until, and the test opens the gate only after that returns.
        if (first && options_.first_notify_gate) {
            options_.first_notify_gate->wait();
        }
        if (options_.fails) {
            return fail(EngineError::invalid_parameter("observer broke"));
        }
        return {};
    }

    bool is_closed() const override {
        record_->update([](ObserverRecord& r) { ++r.closed_checks; });
        return options_.closed;
    }

  private:
    std::shared_ptr<Observed<ObserverRecord>> record_;
    Options options_;
};

class NotificationBusTest : public log::testing::LogCaptureTest {
  protected:
    // The observer takes its own reference to the current record, so a test that replaces the
    // record must do so before this call.
    void add_observer(RecordingObserver::Options options) {
        bus->add_observer(std::make_unique<RecordingObserver>(record, std::move(options)));
    }

    // Sends transcriptions `first` to `last` and waits until all are on the bus.
    void send_all(std::int64_t first, std::int64_t last) {
        // Subscribed before the first send, because a subscription sees only what comes after it.
        auto probe = bus->subscribe();
        for (std::int64_t id = first; id <= last; ++id) {
            bus->spawn_notify(transcription_inserted(id));
        }
        for (;;) {
            // The probe may fall behind too; only the last notification matters.
            auto notification = probe.recv();
            // A failed recv is skipped and the loop reads on. It ends only on `last`, so that id
            // must be the final one sent.
            if (notification && transcription_id_of(*notification) == last) {
                return;
            }
        }
    }

    // Closes the bus; its observers have ended afterwards.
    void close_bus() { bus.reset(); }

    std::vector<std::int64_t> notified() {
        return record->read([](const ObserverRecord& r) { return r.notified; });
    }

    // Optional so that a test can destroy the bus with close_bus or build a new one in place with
    // emplace.
    std::optional<NotificationBus> bus{std::in_place};
    // Destroyed before the bus, being declared after it; observers still running then keep the
    // record alive through their own references.
    std::shared_ptr<Observed<ObserverRecord>> record = std::make_shared<Observed<ObserverRecord>>();
};

TEST_F(NotificationBusTest, DeliversInTheOrderOfTheCallsFromTheMomentOfSubscription) {
    auto early = bus->subscribe();
    // Nothing is read until all 50 are sent, so the bus has to keep them for the subscriber; 50
    // stays below the 128 used as the limit in the lag test.
    for (std::int64_t id = 1; id <= 50; ++id) {
        bus->spawn_notify(transcription_inserted(id));
    }
    for (std::int64_t id = 1; id <= 50; ++id) {
        auto notification = early.recv();
        ASSERT_TRUE(notification);
        EXPECT_EQ(transcription_id_of(*notification), id);
    }

    // The early subscriber has received all 50 by now, so none can still be on its way when this
    // one subscribes, and its first recv must give 51.
    auto late = bus->subscribe();
    bus->spawn_notify(transcription_inserted(51));
    auto notification = late.recv();
    ASSERT_TRUE(notification);
    EXPECT_EQ(transcription_id_of(*notification), 51);
}

TEST_F(NotificationBusTest, ANotificationWithoutSubscriberGoesToTheCollectorAsAFailure) {
    // Constructed before the send, since the failure can be raised at any moment after it.
    testing::CollectedErrors collected;
    bus->spawn_notify(transcription_inserted(1));

    const ErrorStack error = collected.next();
    EXPECT_TRUE(root_is(error, EngineError::Kind::NotificationSendFailed));
    EXPECT_EQ(error.to_string(), "Notification send failed\n");
    // The failure names the caller of spawn_notify.
    ASSERT_FALSE(error.callers().empty());
    EXPECT_TRUE(
        std::string_view(error.callers().front().file).ends_with("notification_center_test.cpp"));
    // next() took the one error, so an empty rest shows that one notification gives one failure.
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

// Blocks the observer in its first notify, sends more behind its back and checks which ids it gets
// after the gate opens.
TEST_F(NotificationBusTest, AnObserverThatFallsBehindIsToldHowManyItMissed) {
    struct Case {
        std::int64_t sent_while_blocked;
        std::vector<std::string> warnings;
        // The first notified, then a run from `resumes_at` to the last.
        std::int64_t resumes_at;
    };
    // The queue keeps 128. With ids 1 to 128 waiting nothing is lost; with 1 to 133 the oldest 133
    // - 128 = 5 are dropped, so the observer is told of 5 and goes on at 6.
    const std::vector<Case> cases = {
        {128, {}, 1},
        {133,
         {"NotificationCenter: Lagged notifications (5), some messages may have been missed."},
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent_while_blocked);
        // Ends the former case's bus and observers before the record is replaced, so nothing from
        // that case can reach the new record.
        bus.emplace();
        record = std::make_shared<Observed<ObserverRecord>>();
        // Captured events pile up over the cases; those from this index on belong to the current
        // one.
        const std::size_t logged_before = events().size();
        auto gate = std::make_shared<Gate>();
        add_observer({.first_notify_gate = gate});

        // Id 0 is sent alone and awaited, so the observer has taken it and stands at the gate.
        // What follows then fills the queue from empty, and the count of missed ids is exact.
        send_all(0, 0);
        record->wait_until([](const ObserverRecord& r) { return r.notified.size() == 1; });
        send_all(1, c.sent_while_blocked);
        gate->open();
        // back() is valid here because id 0 is already in the record.
        record->wait_until(
            [&](const ObserverRecord& r) { return r.notified.back() == c.sent_while_blocked; });

        std::vector<std::int64_t> expected = {0};
        for (std::int64_t id = c.resumes_at; id <= c.sent_while_blocked; ++id) {
            expected.push_back(id);
        }
        EXPECT_EQ(notified(), expected);
        std::vector<std::string> warnings;
        const auto logged = events();
        for (std::size_t i = logged_before; i < logged.size(); ++i) {
            if (logged[i].level == log::Level::Warn) {
                warnings.push_back(logged[i].message);
            }
        }
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST_F(NotificationBusTest, AnObserverWhoseLoopIsGoneEndsQuietlyBeforeNotify) {
    add_observer({.closed = true});
    send_all(1, 3);
    // Closing first makes the counts below final. Three notifications were sent but is_closed was
    // asked once, so the observer ended at the first.
    close_bus();
    EXPECT_TRUE(notified().empty());
    EXPECT_EQ(record->read([](const ObserverRecord& r) { return r.closed_checks; }), 1);
    EXPECT_TRUE(sink->messages().empty());
}

TEST_F(NotificationBusTest, AFailingObserverIsLoggedCollectedAndStopped) {
    testing::CollectedErrors collected;
    add_observer({.fails = true});
    send_all(1, 3);
    close_bus();

    // Ids 2 and 3 never reach the observer, as its first error ends it. The log line carries the
    // debug form of that error, the collector its display text.
    EXPECT_EQ(notified(), std::vector<std::int64_t>{1});
    EXPECT_EQ(sink->count_starting_with("NotificationCenter: Error in observer. Stop observing: "
                                        "InvalidParameter(\"observer broke\")"),
              1u);
    const std::vector<ErrorStack> errors = collected.drain();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].to_string(), "Invalid parameter: observer broke\n");
}

TEST_F(NotificationBusTest, AWaitForTheObserversEndsOnceTheyAreDoneOrAtItsBound) {
    using namespace std::chrono_literals;
    testing::CollectedErrors collected;
    // This time moves only by advance, so the 5s bound passes exactly when the test says so.
    rt::FakeClock clock;
    // Nobody subscribed: the notification fails at once and holds no wait.
    bus->spawn_notify(transcription_inserted(0));
    EXPECT_TRUE(bus->wait_until_observed(clock, 5s));
    EXPECT_EQ(collected.drain().size(), 1u);

    // Holds the observer in the first notification while the second waits behind it.
    auto gate = std::make_shared<Gate>();
    add_observer({.first_notify_gate = gate});
    bus->spawn_notify(transcription_inserted(1));
    bus->spawn_notify(transcription_inserted(2));
    auto bounded = rt::spawn("Wait", [&] { return bus->wait_until_observed(clock, 5s); });
    // The wait must already sleep on the clock before time moves, or the advance would come too
    // early to count towards its bound.
    clock.wait_for_sleepers(1);
    clock.advance(5s);
    EXPECT_FALSE(bounded.join().value());

    auto waiting = rt::spawn("Wait", [&] { return bus->wait_until_observed(clock, 5s); });
    clock.wait_for_sleepers(1);
    // The clock is not moved this time, so a true result can come only from the observer having
    // finished.
    gate->open();
    EXPECT_TRUE(waiting.join().value());
    // The observer had both notifications by then.
    EXPECT_EQ(notified(), (std::vector<std::int64_t>{1, 2}));
}

// The process's bus is never destroyed: at the end of the process, once what its tasks were
// handed has been observed, stop() ends its dispatcher and its observers while the bus stays.
TEST_F(NotificationBusTest, AStoppedBusRunsNoThreadWhileItStays) {
    using namespace std::chrono_literals;
    add_observer({});
    send_all(1, 2);
    // Waiting first makes both ids certain to be in the record, whatever stop() does with
    // undelivered notifications.
    ASSERT_TRUE(bus->wait_until_observed(rt::real_clock(), 10s));
    rt::retire_blocking_pool();
    bus->stop();
    EXPECT_EQ(rt::wait_for_running_threads(rt::real_clock(), 10s), std::vector<std::string>{});
    EXPECT_EQ(notified(), (std::vector<std::int64_t>{1, 2}));
}

TEST(NotificationValuesTest, ProofreadStatusAndBaseTextKindAreStringUnions) {
    const auto write = [](auto value) {
        std::string out;
        json::Writer writer(out);
        // The unqualified call picks the overload by the type of the value, so one lambda serves
        // both enumerations.
        write_json(writer, value);
        return out;
    };
    EXPECT_EQ(write(ProofreadStatus::Idle), R"("Idle")");
    EXPECT_EQ(write(ProofreadStatus::Streaming), R"("Streaming")");
    EXPECT_EQ(write(ProofreadStatus::Final), R"("Final")");
    EXPECT_EQ(write(ProofreadStatus::Error), R"("Error")");
    EXPECT_EQ(write(BaseTextKind::Original), R"("Original")");
    EXPECT_EQ(write(BaseTextKind::Current), R"("Current")");

    json::TypeCatalogue catalogue;
    type_definition(catalogue, json::As<ProofreadStatus>{});
    type_definition(catalogue, json::As<BaseTextKind>{});
    const std::string module = "razuvod_engine::engine::notification_center";
    struct Expected {
        std::string name;
        std::string docs;
        std::vector<std::pair<std::string, std::string>> values;
    };
    // The docs are compared verbatim, including the space each one starts with.
    const std::vector<Expected> expected = {
        {"ProofreadStatus",
         " 校正の進捗状態",
         {{"Idle", " 結果待ち"},
          {"Streaming", " ストリーミング中"},
          {"Final", " 完了"},
          {"Error", " エラー"}}},
        {"BaseTextKind",
         " 校正差分の基準テキスト種別",
         {{"Original", " 原文"}, {"Current", " 編集後などの最新テキスト"}}},
    };
    for (const Expected& type : expected) {
        SCOPED_TRACE(type.name);
        // Entries are looked up by module path and type name joined with "::".
        const json::NamedType* entry = catalogue.find(module + "::" + type.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->module_path, module);
        EXPECT_EQ(entry->docs, type.docs);
        // std::get throws if the body is of another kind, which fails the test.
        const auto& body = std::get<json::Enumeration>(entry->body);
        // External representation with unit variants matches the bare strings written in the first
        // half of this test.
        EXPECT_EQ(body.representation, json::Representation::external());
        std::vector<std::pair<std::string, std::string>> values;
        for (const json::Variant& variant : body.variants) {
            EXPECT_EQ(variant.shape, json::Shape::Unit);
            values.emplace_back(variant.name, variant.docs);
        }
        EXPECT_EQ(values, type.values);
    }
}

}  // namespace
}  // namespace razuvod::engine
