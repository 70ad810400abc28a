/*
 * Tests the RAZUVOD_ENGINE slot and the two callers that reach an engine through it, the static
 * error collector and resolve_llm_sender. Both tests first check the behaviour with an empty slot,
 * then store an engine, and at the end take it out and shut it down. The slot is shared by the
 * whole process, so an engine left in it would break the opening checks of the next test.
 */
#include "facade/engine_slot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error/engine_error.hpp"
#include "facade/resolve_llm_sender.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {
namespace {

// The name ends up in the error's text, which tells the collected errors apart.
ErrorStack named_error(const char* name) {
    return ErrorStack::create(EngineError::invalid_parameter(name));
}

class EngineSlotTest : public log::testing::LogCaptureTest {};

TEST_F(EngineSlotTest, StaticCollectReachesOnlyAStoredEngine) {
    const std::string not_initialized = "RazuvodEngine is not initialized, cannot collect error: ";
    RazuvodEngineErrorCollector::static_collect(named_error("before"));
    // With no engine stored there is no callback to call, so the error goes to the log, once.
    EXPECT_EQ(sink->count_starting_with(not_initialized + "InvalidParameter(\"before\")"), 1u);

    // The callback hands the text to a channel, so the test can wait for the delivery with recv
    // instead of polling.
    auto [delivered_tx, delivered] = rt::UnboundedChannel<std::string>();
    RazuvodEngine engine = RazuvodEngine::create();
    engine.set_error_callback([tx = std::move(delivered_tx)](ErrorStack error) mutable {
        (void)tx.send(error.to_string());
    });
    RAZUVOD_ENGINE.store(std::move(engine));
    {
        // A command holds the engine while it waits: collecting does not wait for it.
        auto guard = RAZUVOD_ENGINE.lock();
        ASSERT_TRUE(guard);
        RazuvodEngineErrorCollector::static_collect_sync(named_error("while locked"));
    }
    EXPECT_EQ(delivered.recv().value(), "Invalid parameter: while locked\n");

    // Taking the engine empties the slot, so the next collected error is logged again as it was
    // before the store.
    auto taken = RAZUVOD_ENGINE.take();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(RAZUVOD_ENGINE.lock());
    RazuvodEngineErrorCollector::static_collect(named_error("after"));
    EXPECT_EQ(sink->count_starting_with(not_initialized + "InvalidParameter(\"after\")"), 1u);
    std::move(*taken).shutdown();
}

TEST_F(EngineSlotTest, ResolveLlmSenderLooksUpTheStoredEnginesLoops) {
    const LlmSource any{LlmSource::Default{}};
    EXPECT_FALSE(resolve_llm_sender(any, AIModelType::Gemma4_E4B_IT));

    RazuvodEngine engine = RazuvodEngine::create();
    EXPECT_FALSE(engine.first_llm_event_sender());
    // The model kind passed as the default below, Gemma4_E4B_IT, is left out on purpose of the
    // lookup by fallback. The kind expected from that fallback is added second, so the order of
    // adding cannot explain the result.
    const std::vector<AIModelType> kinds{AIModelType::Gemma4_E2B_IT, AIModelType::LLMQwen3_5_4B,
                                         AIModelType::Gemma4_12B_IT};
    for (AIModelType kind : kinds) {
        engine.add_llm(kind, LLMConfig{});
    }
    RAZUVOD_ENGINE.store(std::move(engine));

    // Ends the loop `source` resolves to, and answers the kinds whose loops have ended.
    auto ended_by_resolving = [&](const LlmSource& source) {
        std::optional<LLMEventSender> found =
            resolve_llm_sender(source, AIModelType::Gemma4_E4B_IT);
        std::vector<AIModelType> ended;
        if (!found) {
            return ended;
        }
        EXPECT_TRUE(finish(*found));
        // Waits until the loop has ended; without this the is_closed checks below could run too
        // early.
        rt::select_biased({found->when_closed()});
        auto guard = RAZUVOD_ENGINE.lock();
        for (AIModelType kind : kinds) {
            if (guard->llm_event_sender(kind)->is_closed()) {
                ended.push_back(kind);
            }
        }
        return ended;
    };
    // A source that names a model without a loop finds nothing and does not fall back to another
    // kind.
    EXPECT_TRUE(ended_by_resolving({LlmSource::Model{AIModelType::LLMGptOss20b}}).empty());
    // Without the default model's loop, the smallest kind's.
    EXPECT_EQ(ended_by_resolving(any), std::vector<AIModelType>{AIModelType::LLMQwen3_5_4B});
    // Loops ended by earlier calls stay ended, so the list also holds the kind from the call
    // before, in the order of `kinds`.
    EXPECT_EQ(ended_by_resolving({LlmSource::Model{AIModelType::Gemma4_E2B_IT}}),
              (std::vector<AIModelType>{AIModelType::Gemma4_E2B_IT, AIModelType::LLMQwen3_5_4B}));

    auto taken = RAZUVOD_ENGINE.take();
    ASSERT_TRUE(taken);
    std::move(*taken).shutdown();
}

}  // namespace
}  // namespace razuvod::engine
