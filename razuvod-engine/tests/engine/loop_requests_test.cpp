// A loop declared with the request list alone: its request types, callers, handler
// declarations and dispatch all come from RZ_TALLY_REQUESTS.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/loop_requests_definitions.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "runtime/mailbox.hpp"

// The last entry, Rename, was added after the others: this entry plus TallyState's handler of
// it is the whole change.
#define RZ_TALLY_REQUESTS(X, loop)                                 \
    /* Adds a positive amount and answers the new total. */        \
    X(loop, Add, add, std::int64_t, (std::int64_t, amount))        \
    /* Sets the total back to zero; answered as soon as queued. */ \
    X(loop, Reset, reset, NoReply)                                 \
    /* Answers the tally's name and total. */                      \
    X(loop, Describe, describe, std::string)                       \
    /* A lease on the loop with the given name. */                 \
    X(loop, Lease, lease, TaskAssigner, (std::string, name))       \
    /* Answers, then ends the loop. */                             \
    X(loop, Close, close, void)                                    \
    /* Renames the tally and answers the old name. */              \
    X(loop, Rename, rename, std::string, (std::string, name), (std::string, reason))

namespace razuvod::engine {
namespace {

struct TallyEvent {
    static constexpr std::string_view SERVICE = "Tally";
    RZ_LOOP_REQUEST_TYPES(RZ_TALLY_REQUESTS)
    Request request;
};

using TallySender = EventSender<TallyEvent>;

RZ_LOOP_CALLER_DECLARATIONS(RZ_TALLY_REQUESTS, TallySender)

// How often the loop finalised its state, shared with the test.
using Finishes = std::shared_ptr<int>;

class TallyState {
  public:
    explicit TallyState(Finishes finishes) : finishes_(std::move(finishes)) {}

    bool accept(TallyEvent event, rt::MailboxReceiver<TallyEvent>& /*receiver*/,
                TaskAssignerCounter& counter) {
        return serve_request(std::move(event), counter,
                             [this](auto request, LoopRequestContext& loop) {
                                 return handle(std::move(request), loop);
                             });
    }
    Result<void> finish() {
        ++*finishes_;
        return {};
    }

  private:
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_TALLY_REQUESTS, TallyEvent)

    Finishes finishes_;
    std::string name_ = "tally";
    std::int64_t total_ = 0;
    std::string renamed_because_;
};

Result<std::int64_t> TallyState::handle(TallyEvent::Add request, LoopRequestContext& /*loop*/) {
    if (request.amount <= 0) {
        return fail(EngineError::invalid_parameter("amount"));
    }
    return total_ += request.amount;
}

void TallyState::handle(TallyEvent::Reset /*request*/, LoopRequestContext& /*loop*/) {
    total_ = 0;
}

Result<std::string> TallyState::handle(TallyEvent::Describe /*request*/,
                                       LoopRequestContext& /*loop*/) {
    return name_ + " " + std::to_string(total_) + renamed_because_;
}

Result<TaskAssigner> TallyState::handle(TallyEvent::Lease request, LoopRequestContext& loop) {
    return loop.counter.assigner(std::move(request.name));
}

Result<void> TallyState::handle(TallyEvent::Close /*request*/, LoopRequestContext& loop) {
    loop.end_loop = true;
    return {};
}

Result<std::string> TallyState::handle(TallyEvent::Rename request, LoopRequestContext& /*loop*/) {
    renamed_because_ = " (" + request.reason + ")";
    return std::exchange(name_, std::move(request.name));
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_TALLY_REQUESTS, TallySender)

class LoopRequestsTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        auto started = SingletonEventLoop::create<TallyEvent>(
            "Tally", TallyState(finishes), RazuvodEngineErrorCollector(errors.sender));
        loop = std::move(started.loop);
        sender.emplace(std::move(started.sender));
    }
    void TearDown() override {
        sender.reset();
        EXPECT_TRUE(loop.join());
        LogCaptureTest::TearDown();
    }

    const TallySender& tally() const { return *sender; }

    Finishes finishes = std::make_shared<int>(0);
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    SingletonEventLoop loop;
    std::optional<TallySender> sender;
};

TEST_F(LoopRequestsTest, CallersCarryTheirArgumentsAndGetTheHandlersAnswersInQueueOrder) {
    EXPECT_EQ(add(tally(), 2).value(), 2);
    EXPECT_EQ(add(tally(), 3).value(), 5);
    // Queued before the next request, so that one sees it applied.
    ASSERT_TRUE(reset(tally()));
    EXPECT_EQ(add(tally(), 4).value(), 4);
    EXPECT_EQ(rename(tally(), "count", "shorter").value(), "tally");
    EXPECT_EQ(describe(tally()).value(), "count 4 (shorter)");
}

TEST_F(LoopRequestsTest, AHandlersErrorGoesToItsCallerWithTheCallersSiteLast) {
    const std::uint32_t line = __LINE__ + 1;
    auto refused = add(tally(), -1);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(root_is(refused.error(), EngineError::Kind::InvalidParameter));
    EXPECT_EQ(refused.error().callers().back().line, line);
    // The loop serves on.
    EXPECT_EQ(add(tally(), 1).value(), 1);
}

TEST_F(LoopRequestsTest, AHandlerReachesTheLoopsLeases) {
    {
        auto taken = lease(tally(), "reader");
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->name(), "reader");
    }
    // The loop saw its last lease go and finalised its state before serving on.
    ASSERT_TRUE(describe(tally()));
    EXPECT_EQ(*finishes, 1);
}

TEST_F(LoopRequestsTest, AHandlerEndsTheLoopAndLaterCallersAreToldTheServiceIsNotAvailable) {
    ASSERT_TRUE(close(tally()));
    ASSERT_TRUE(loop.join());

    auto after = describe(tally());
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().to_string(), "Not available Tally\n");
    // A request nobody waits for fails the same way once it cannot be queued.
    auto reset_after = reset(tally());
    ASSERT_FALSE(reset_after);
    EXPECT_TRUE(root_is(reset_after.error(), EngineError::Kind::NotAvailable));
}

}  // namespace
}  // namespace razuvod::engine
