#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "call_recorder.hpp"
#include "commands/command_table.hpp"
#include "commands/table_entry.hpp"
#include "error/error.hpp"
#include "error_stack/error_stack.hpp"
#include "host/headless_host.hpp"
#include "runtime/clock.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app::commands {
namespace {

using testing::call;
using testing::CallRecorder;
using testing::rejected;

// A managed value of the small table.
struct Counter {
    std::atomic<std::uint64_t> value{0};
};

// Lets two task bodies meet: each arrives and waits until both have, so the test only passes
// when they run side by side.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;

    bool meet() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 2; });
    }
};

Rendezvous* rendezvous = nullptr;

// Holds a task body until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    bool pass() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    }
    void let_through() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

Gate* gate = nullptr;

bool read_counter(Counter& counter, U64 at_least) {
    return counter.value >= at_least;
}

CommandResult<Unit> add_to_counter(Counter& counter, U64 amount) {
    if (amount == 0) {
        return std::unexpected(
            convert_error_stack_to_command_error(ErrorStack::create(Error::out_of_range(0, 1))));
    }
    counter.value += amount;
    return Unit{};
}

CommandResult<bool> meet_other_task() {
    return rendezvous->meet();
}

CommandResult<bool> pass_gate() {
    return gate->pass();
}

Text throw_in_body() {
    throw std::runtime_error("body broke");
}

struct ReadCounterRow {
    static constexpr std::string_view name = "read_counter";
    static constexpr Style style = Style::InPlace;
    static constexpr ResultKind result_kind = ResultKind::Plain;
    using Result = bool;
    static constexpr Owner owner = Owner::Settings;
    static constexpr BodyState body_state = BodyState::Wired;
    static constexpr std::string_view doc = "";
    using Params = ParamList<Managed<"counter", Counter>, Arg<"at_least", U64>>;
    static constexpr auto body = &read_counter;
};

struct AddToCounterRow : ReadCounterRow {
    static constexpr std::string_view name = "add_to_counter";
    static constexpr ResultKind result_kind = ResultKind::Fallible;
    using Result = Unit;
    using Params = ParamList<Managed<"counter", Counter>, Arg<"amount", U64>>;
    static constexpr auto body = &add_to_counter;
};

struct MeetOtherTaskRow : ReadCounterRow {
    static constexpr std::string_view name = "meet_other_task";
    static constexpr Style style = Style::Task;
    static constexpr ResultKind result_kind = ResultKind::Fallible;
    using Params = ParamList<>;
    static constexpr auto body = &meet_other_task;
};

struct PassGateRow : MeetOtherTaskRow {
    static constexpr std::string_view name = "pass_the_gate";
    static constexpr auto body = &pass_gate;
};

struct ThrowInPlaceRow : ReadCounterRow {
    static constexpr std::string_view name = "throw_in_place";
    using Result = Text;
    using Params = ParamList<>;
    static constexpr auto body = &throw_in_body;
};

struct ThrowInTaskRow : ThrowInPlaceRow {
    static constexpr std::string_view name = "throw_in_task";
    static constexpr Style style = Style::Task;
};

constexpr CommandEntry SMALL_ENTRIES[] = {
    make_entry<ReadCounterRow>(),  make_entry<AddToCounterRow>(), make_entry<MeetOtherTaskRow>(),
    make_entry<ThrowInPlaceRow>(), make_entry<ThrowInTaskRow>(),  make_entry<PassGateRow>()};

class SmallTable : public ::testing::Test {
  protected:
    CommandTable table_{SMALL_ENTRIES};
    HeadlessHost host_{table_};
};

TEST_F(SmallTable, MissingManagedValueIsRejectedBeforeAnyArgumentIsRead) {
    EXPECT_EQ(call(host_, "read_counter", R"({"atLeast": "not a number"})"),
              rejected("state not managed for field `counter` on command `read_counter`. "
                       "Register the value with `manage` before using this command"));
}

TEST_F(SmallTable, ReaderAndFallibleBodiesAnswerTheirValuesOrTheirError) {
    auto counter = std::make_shared<Counter>();
    host_.state().manage(counter);

    EXPECT_EQ(call(host_, "add_to_counter", R"({"amount": 5})"), (Answer{true, "null"}));
    EXPECT_EQ(counter->value, 5u);
    EXPECT_EQ(call(host_, "read_counter", R"({"atLeast": 5})"), (Answer{true, "true"}));
    EXPECT_EQ(call(host_, "read_counter", R"({"atLeast": 6, "unused": [1]})"),
              (Answer{true, "false"}));

    const Answer failed = call(host_, "add_to_counter", R"({"amount": 0})");
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(nlohmann::json::parse(failed.json),
              nlohmann::json::parse(
                  R"({"type":"OutOfRange","details":[0,1],"message":"Out of range: 0 len: 1"})"));

    EXPECT_EQ(call(host_, "add_to_counter", R"({"amount": -1})"),
              rejected("invalid args `amount` for command `add_to_counter`: invalid value: "
                       "integer `-1`, expected u64"));
    EXPECT_EQ(counter->value, 5u);
}

TEST_F(SmallTable, TwoCallsOfOneTaskRunSideBySide) {
    Rendezvous meeting;
    rendezvous = &meeting;
    CallRecorder recorder;
    host_.invoke("meet_other_task", Payload::from_json(nlohmann::json::object()),
                 recorder.resolver());
    host_.invoke("meet_other_task", Payload::from_json(nlohmann::json::object()),
                 recorder.resolver());
    const auto answers = recorder.wait_for(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (Answer{true, "true"}));
    EXPECT_EQ(answers[1], (Answer{true, "true"}));
}

TEST_F(SmallTable, TheWaitForDetachedTasksEndsWithThemOrAtItsBound) {
    using namespace std::chrono_literals;
    rt::FakeClock clock;
    EXPECT_TRUE(table_.wait_for_detached(clock, 5s)) << "no task runs";

    Gate held;
    gate = &held;
    CallRecorder recorder;
    host_.invoke("pass_the_gate", Payload::from_json(nlohmann::json::object()),
                 recorder.resolver());
    auto bounded =
        std::async(std::launch::async, [&] { return table_.wait_for_detached(clock, 5s); });
    clock.wait_for_sleepers(1);
    clock.advance(5s);
    EXPECT_FALSE(bounded.get()) << "the wait outlasted its bound";

    auto waiting =
        std::async(std::launch::async, [&] { return table_.wait_for_detached(clock, 5s); });
    clock.wait_for_sleepers(1);
    held.let_through();
    EXPECT_TRUE(waiting.get()) << "the wait did not end with the task";
    EXPECT_EQ(recorder.wait_for(1).at(0), (Answer{true, "true"}));
}

TEST_F(SmallTable, ABodyThatThrowsIsAnsweredWithJoinAfterThePanicHook) {
    std::atomic<int> panics{0};
    const rt::PanicHook previous = rt::set_panic_hook([&](const rt::PanicInfo& info) {
        EXPECT_EQ(info.payload, "body broke");
        ++panics;
    });
    for (const char* name : {"throw_in_place", "throw_in_task"}) {
        const Answer answer = call(host_, name);
        EXPECT_FALSE(answer.resolved) << name;
        const auto error = nlohmann::json::parse(answer.json);
        EXPECT_EQ(error["type"], "Join") << name;
        EXPECT_EQ(error["message"],
                  std::string("Task join failed: task \"") + name + "\" panicked: body broke");
    }
    rt::set_panic_hook(previous);
    EXPECT_EQ(panics, 2);
}

TEST_F(SmallTable, NamesMatchExactlyOrNotAtAll) {
    for (const char* name : {"Read_counter", "read_counter ", " read_counter", "", "read",
                             "read_counterX", "plugin:other|log", "plugin:log|other"}) {
        EXPECT_EQ(call(host_, name), rejected(std::string("Command ") + name + " not found"))
            << '"' << name << '"';
    }
    EXPECT_EQ(table_.find(std::string(52, 'a')), nullptr);
}

// The application's table, whose bodies are mostly not built yet.
class ApplicationTable : public ::testing::Test {
  protected:
    HeadlessHost host_{command_table()};
};

TEST_F(ApplicationTable, SystemCommandsAnswerTheBuildAndTheMachine) {
    EXPECT_EQ(call(host_, "is_debug_assertions"), (Answer{true, "false"}));

    const Answer version = call(host_, "get_version");
    ASSERT_TRUE(version.resolved);
    EXPECT_TRUE(nlohmann::json::parse(version.json).get<std::string>().starts_with("1.4.0 ( "));

    EXPECT_TRUE(call(host_, "get_build_title").resolved);
    EXPECT_TRUE(call(host_, "get_show_git_branch_name").resolved);

    const Answer info = call(host_, "get_sys_info", R"({"ignored": true})");
    ASSERT_TRUE(info.resolved);
    EXPECT_TRUE(nlohmann::json::parse(info.json).contains("kernelVersion"));
}

}  // namespace
}  // namespace razuvod::app::commands
