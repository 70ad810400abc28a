#include "facade/engine_slot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"

namespace razuvod::engine {
namespace {

ErrorStack named_error(const char* name) {
    return ErrorStack::create(EngineError::invalid_parameter(name));
}

class EngineSlotTest : public log::testing::LogCaptureTest {};

TEST_F(EngineSlotTest, StaticCollectReachesOnlyAStoredEngine) {
    const std::string not_initialized = "RazuvodEngine is not initialized, cannot collect error: ";
    RazuvodEngineErrorCollector::static_collect(named_error("before"));
    EXPECT_EQ(sink->count_starting_with(not_initialized + "InvalidParameter(\"before\")"), 1u);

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

    auto taken = RAZUVOD_ENGINE.take();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(RAZUVOD_ENGINE.lock());
    RazuvodEngineErrorCollector::static_collect(named_error("after"));
    EXPECT_EQ(sink->count_starting_with(not_initialized + "InvalidParameter(\"after\")"), 1u);
    std::move(*taken).shutdown();
}

}  // namespace
}  // namespace razuvod::engine
