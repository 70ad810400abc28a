/*
 * Runs the logging macros and emit() against real sinks and checks what arrives where. The filter
 * and the sink list are process-wide, so the fixture sets both before each test and resets them
 * afterwards. Several tests count how often a macro argument is evaluated, which shows whether an
 * event was dropped before it was formatted.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/filtered_sink.hpp"
#include "log/hook_sink.hpp"
#include "log/testing/recording_sink.hpp"

namespace razuvod::log {
namespace {

using testing::RecordingSink;

// Each test starts with a recording sink and the default filter, and leaves no sink behind.
class Logging : public ::testing::Test {
  protected:
    void SetUp() override {
        set_filter(Filter());
        set_sinks({recorder});
    }
    // Removing the sinks also drops the logger's references to them, so no sink that captures a
    // test's local variables stays registered after the test.
    void TearDown() override {
        set_sinks({});
        set_filter(Filter());
    }

    std::shared_ptr<RecordingSink> recorder = std::make_shared<RecordingSink>();
};

TEST_F(Logging, EventCarriesLevelTargetMessageFieldsFileAndLine) {
    // The macro call has to stay on the very next line, or the expected line number is wrong.
    const int line = __LINE__ + 1;
    RZ_WARN("razuvod_engine::audio", Fields{{"device", 3}, {"name", "USB mic"}}, "Lost {}", "it");

    const auto events = recorder->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, "razuvod_engine::audio");
    EXPECT_EQ(events[0].message, "Lost it");
    // Field values arrive as text: the integer 3 is recorded as "3".
    EXPECT_EQ(events[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                    {"device", "3"}, {"name", "USB mic"}}));
    EXPECT_TRUE(events[0].file.ends_with("logging_test.cpp")) << events[0].file;
    EXPECT_EQ(events[0].line, static_cast<std::uint32_t>(line));
}

TEST_F(Logging, FilteredOutEventsAreNeitherFormattedNorEvaluated) {
    int evaluated = 0;
    // Returns 1 on the first call and 2 on the second, so the number in a message tells which
    // calls were evaluated.
    auto costly = [&] { return ++evaluated; };
    set_filter(*Filter::parse("info,razuvod_engine::audio=trace"));

    // The llm target falls under the default of info, so its debug event is dropped and costly()
    // does not run. The audio::chain target is below audio, which is at trace, so it passes and
    // yields "chunk 1".
    RZ_DEBUG("razuvod_engine::llm", "{}", costly());
    RZ_TRACE("razuvod_engine::audio::chain", "chunk {}", costly());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(recorder->messages(), std::vector<std::string>{"chunk 1"});

    set_sinks({});  // nothing to write to: everything is filtered out
    RZ_ERROR("razuvod_engine::audio", "{}", costly());
    EXPECT_EQ(evaluated, 1);
}

TEST_F(Logging, HookGetsEachEventButNotTheEventsItLogsItself) {
    std::vector<std::string> hooked;
    // The hook logs from inside its own call. Were that event handed back to the hook, it would
    // log again and recurse without end.
    add_sink(std::make_shared<HookSink>([&](const Event& event) {
        hooked.push_back(event.message);
        RZ_INFO("relay", "relayed {}", event.message);
    }));

    RZ_INFO("razuvod_engine", "started");
    EXPECT_EQ(hooked, std::vector<std::string>{"started"});
    // The recorder was registered before the hook, so it has "started" before the hook logs
    // "relayed started".
    EXPECT_EQ(recorder->messages(), (std::vector<std::string>{"started", "relayed started"}));
}

TEST_F(Logging, EachOutputWritesWhatItsOwnFilterAccepts) {
    auto file = std::make_shared<RecordingSink>();
    auto errors = std::make_shared<RecordingSink>();
    // Limits only the target "library" to warnings and errors; other targets pass at any level.
    const auto quiet_library = [](Level level, std::string_view target) {
        return target != "library" || passes(level, LevelFilter::Warn);
    };
    set_filter(Filter(LevelFilter::Trace));
    // The last argument states the most verbose level the predicate can accept. It has to agree
    // with the predicate, because the logger may drop more verbose events without asking.
    set_sinks({std::make_shared<FilteredSink>(file, quiet_library, LevelFilter::Trace),
               std::make_shared<FilteredSink>(
                   errors, [](Level level, std::string_view) { return level == Level::Error; },
                   LevelFilter::Error)});

    int evaluated = 0;
    auto costly = [&] { return ++evaluated; };
    // Only the file output takes the debug event, as "own 1". The info event from "library" is
    // refused by both outputs, so costly() is not run and the error that follows is "broken 2".
    RZ_DEBUG("razuvod", "own {}", costly());
    RZ_INFO("library", "chatter {}", costly());  // no output takes it: never formatted
    RZ_ERROR("library", "broken {}", costly());
    for (auto [level, message] :
         {std::pair{Level::Error, "relayed"}, std::pair{Level::Info, "relayed chatter"}}) {
        Event relayed;
        relayed.level = level;
        relayed.target = "library";
        relayed.message = message;
        // emit() skips the logger's filter but still asks each sink: the relayed error reaches
        // both outputs, the relayed info event neither.
        emit(relayed);
    }

    EXPECT_EQ(evaluated, 2);
    EXPECT_EQ(file->messages(), (std::vector<std::string>{"own 1", "broken 2", "relayed"}));
    EXPECT_EQ(errors->messages(), (std::vector<std::string>{"broken 2", "relayed"}));

    // An error reaches the error output even when the other output takes nothing at all.
    set_sinks({std::make_shared<FilteredSink>(
                   file, [](Level, std::string_view) { return false; }, LevelFilter::Off),
               std::make_shared<FilteredSink>(
                   errors, [](Level level, std::string_view) { return level == Level::Error; },
                   LevelFilter::Error)});
    // The logger has to go by the more verbose of the two limits, error rather than off, or this
    // event would be lost.
    RZ_ERROR("razuvod", "still reported");
    EXPECT_EQ(errors->messages().back(), "still reported");
    // The last message is still the one from the first half, so the closed output received nothing
    // new.
    EXPECT_EQ(file->messages().back(), "relayed");
}

TEST_F(Logging, FailingSinkDoesNotKeepEventsFromTheOthers) {
    struct Failing : Sink {
        // Throws on every write, standing for an output that has stopped working.
        void write(const Event&) override { throw std::runtime_error("disk full"); }
    };
    // The failing sink comes first, so the recorder is reached only if the exception is contained
    // and the loop over the sinks goes on.
    set_sinks({std::make_shared<Failing>(), recorder});
    RZ_ERROR("razuvod", "still logged");
    EXPECT_EQ(recorder->messages(), std::vector<std::string>{"still logged"});
}

}  // namespace
}  // namespace razuvod::log
