/*
 * Checks two effects of starting the engine: SQLite connections that know the vector extension,
 * and background micro-benchmarks that make way for real work. Fake benchmarks are handed to the
 * engine as start functions and run on blocking tasks, where each behaves as its kind says. The
 * test then has the engine stop them, either directly or from a second task while it moves a fake
 * clock. The outcome is read mostly from the captured log, whose warnings name the benchmark.
 */
#include "engine/init.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/microbench.hpp"
#include "facade/microbench_starters.hpp"
#include "facade/razuvod_engine.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "llm/provider/llama_cpp/microbench/microbench.hpp"
#include "log/testing/log_capture.hpp"
#include "observed.hpp"
#include "runtime/blocking.hpp"
#include "runtime/clock.hpp"
#include "runtime/spawn.hpp"
#include "services/whisper_microbench/whisper_microbench.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using testing::Gate;

TEST(EngineInitTest, EveryLaterSqliteConnectionHasTheVectorExtension) {
    // Has to come before the connection is opened: nothing below loads the extension, yet vec0
    // must be known.
    init();
    auto connection = sqlite::Connection::open_in_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute_batch(
        "CREATE VIRTUAL TABLE embeddings USING vec0(embedding float[3]);"
        "INSERT INTO embeddings(rowid, embedding) VALUES (1, '[1, 0, 0]'), (2, '[0, 1, 0]');"));
    // The squared distance from (0.9, 0.1, 0) is 0.02 to row 1 and 1.62 to row 2, so row 1 is the
    // nearest.
    auto nearest = connection->prepare(
        "SELECT rowid FROM embeddings WHERE embedding MATCH '[0.9, 0.1, 0]' AND k = 1");
    ASSERT_TRUE(nearest);
    ASSERT_TRUE(nearest->step().value());
    EXPECT_EQ(nearest->int64_at(0).value(), 1);
}

// How a fake micro-benchmark behaves.
enum class Bench {
    GivesWay,     // ends once real work asks for the GPU
    IgnoresStop,  // runs until the test lets it end
    Breaks,       // throws
};

class MicrobenchTest : public log::testing::LogCaptureTest {
  protected:
    void TearDown() override {
        // Opened before the shutdown, because an IgnoresStop benchmark still waits here after its
        // test and nothing else ends it.
        release_benches->open();
        std::move(engine).shutdown();
        LogCaptureTest::TearDown();
    }

    // Returns a start function, not a running benchmark. The count goes up when the engine calls
    // it, before the task does anything, so `started` counts starts and not completed runs.
    MicrobenchStart bench(Bench kind) {
        return [this, kind] {
            started.fetch_add(1);
            // The task captures its kind and a shared pointer to the gate, not the fixture, so a
            // benchmark that runs on past the test still has a valid gate to wait on.
            return rt::spawn_blocking([kind, gate = release_benches] {
                switch (kind) {
                    case Bench::GivesWay:
                        while (!real_work_priority_requested()) {
                            std::this_thread::yield();
                        }
                        return;
                    case Bench::IgnoresStop:
                        gate->wait();
                        return;
                    case Bench::Breaks:
                        // The exception leaves the task body and comes back to whoever joins the
                        // task, as the text of a panic.
                        throw std::runtime_error("bench broke");
                }
            });
        };
    }

    // Stops the benchmarks on a task of its own; the test drives its clock.
    rt::JoinHandle<void> stop_on_task() {
        // The task uses the fixture's engine and clock, so the test must join it before it ends.
        return rt::spawn("StopBenches", [this] { engine.cancel_and_wait_microbenches(clock); });
    }

    std::size_t microbench_lines() const { return sink->count_starting_with("microbench"); }

    // Each warning's `bench` field and message.
    std::vector<std::pair<std::string, std::string>> warnings() const {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& event : sink->events()) {
            if (event.level == log::Level::Warn) {
                // Stays empty for a warning without a `bench` field, so an unrelated warning also
                // shows up in the comparison.
                std::string bench;
                for (const auto& [key, value] : event.fields) {
                    if (key == "bench") {
                        bench = value;
                    }
                }
                found.emplace_back(bench, event.message);
            }
        }
        return found;
    }

    RazuvodEngine engine = RazuvodEngine::create();
    rt::FakeClock clock;
    std::shared_ptr<Gate> release_benches = std::make_shared<Gate>();
    std::atomic<int> started{0};
};

TEST_F(MicrobenchTest, StartsOnceAndStopsBenchmarksThatGiveWay) {
    engine.start_microbenches({bench(Bench::GivesWay), bench(Bench::GivesWay)});
    // Four start functions are offered but two run: the engine ignores the second call as a whole.
    engine.start_microbenches({bench(Bench::GivesWay), bench(Bench::GivesWay)});
    EXPECT_EQ(started.load(), 2);

    engine.cancel_and_wait_microbenches(clock);
    // The same flag that the GivesWay benchmarks poll. It has to be raised for them to end, and it
    // is still raised after the wait.
    EXPECT_TRUE(real_work_priority_requested());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MicrobenchTest, WithoutBenchmarksStoppingReturnsAtOnceWithoutALine) {
    engine.cancel_and_wait_microbenches(clock);
    EXPECT_EQ(microbench_lines(), 0u);
}

TEST_F(MicrobenchTest, BenchmarksThatIgnoreTheStopDelayItFiveSecondsInAll) {
    engine.start_microbenches({bench(Bench::IgnoresStop), bench(Bench::IgnoresStop)});
    auto stopping = stop_on_task();
    // The stopping task must already be asleep on the fake clock. If the clock moved first, the
    // five seconds would be counted from the later time and join() would hang.
    clock.wait_for_sleepers(1);
    // One advance releases the wait for both benchmarks, so they share a single limit; five
    // seconds for each in turn would need ten.
    clock.advance(5s);
    ASSERT_TRUE(stopping.join());
    EXPECT_EQ(warnings(), (std::vector<std::pair<std::string, std::string>>{
                              {"llm", "microbench did not finish within timeout"},
                              {"whisper", "microbench did not finish within timeout"}}));
}

TEST_F(MicrobenchTest, ABrokenBenchmarkIsOnlyLogged) {
    engine.start_microbenches({bench(Bench::Breaks), bench(Bench::GivesWay)});
    engine.cancel_and_wait_microbenches(clock);
    // The first start function is reported as "llm" and the second as "whisper". Only the broken
    // one leaves a warning, and its failure does not keep the engine from waiting for the other.
    EXPECT_EQ(warnings(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"llm", "microbench join failed: task \"blocking\" panicked: bench broke"}}));
}

TEST_F(MicrobenchTest, TheEnginesStartersRunBothBenchmarksOncePerProcess) {
    engine.start_microbenches(microbench_starters());
    engine.cancel_and_wait_microbenches(clock);
    EXPECT_TRUE(warnings().empty());
    // The stop follows right after the start, so both states must reach Finished whether or not a
    // benchmark got through its work.
    EXPECT_EQ(llm::microbench_state_receiver().get().phase, BenchWatchState::Phase::Finished);
    EXPECT_EQ(whisper_microbench_state_receiver().get().phase, BenchWatchState::Phase::Finished);

    // A fresh set in the same process gives handles without a task. This guard sits in the start
    // functions and is separate from the engine's own rule of starting once.
    MicrobenchStarters again = microbench_starters();
    EXPECT_FALSE(again.llm().valid());
    EXPECT_FALSE(again.whisper().valid());
}

}  // namespace
}  // namespace razuvod::engine
