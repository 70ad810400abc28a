/*
 * Checks how filter directives are parsed and applied, without any logger or sink. A table of
 * cases drives the pass-or-drop decision, and separate tests cover parse errors, the most verbose
 * level and the environment variable. The environment test changes process-wide state, so its
 * steps depend on their order.
 */
#include "log/filter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace razuvod::log {
namespace {

struct FilterCase {
    std::string directives;
    std::string target;
    Level level;
    bool passes;

    // Found by GoogleTest through argument-dependent lookup, so a failing case is shown by its
    // directives, target and level instead of raw bytes.
    friend void PrintTo(const FilterCase& c, std::ostream* out) {
        *out << '"' << c.directives << "\" " << c.target << ' ' << level_name(c.level);
    }
};

class FilterDecides : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterDecides, WhetherAnEventPasses) {
    const FilterCase& c = GetParam();
    auto filter = Filter::parse(c.directives);
    // Stops the case here on a parse error, since the next line dereferences the result.
    ASSERT_TRUE(filter) << filter.error().message;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.passes);
}

// Each row becomes a test of its own. With "warn,razuvod_engine::audio=trace", for example, the
// target razuvod_engine::audiox is not below razuvod_engine::audio, so it falls back to warn and
// its info event is dropped.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterDecides,
    testing::Values(
        // The default is info.
        FilterCase{"", "razuvod_engine", Level::Info, true},
        FilterCase{"", "razuvod_engine", Level::Debug, false},
        FilterCase{"debug", "razuvod_engine", Level::Debug, true},
        // A target's level covers the targets below it, not those that only share a prefix.
        FilterCase{"warn,razuvod_engine::audio=trace", "razuvod_engine::audio", Level::Trace, true},
        FilterCase{"warn,razuvod_engine::audio=trace", "razuvod_engine::audio::chain", Level::Trace,
                   true},
        FilterCase{"warn,razuvod_engine::audio=trace", "razuvod_engine::audiox", Level::Info,
                   false},
        FilterCase{"warn,razuvod_engine::audio=trace", "razuvod_engine", Level::Warn, true},
        // The longest matching target wins, whatever the order.
        FilterCase{"a::b=error,a=debug", "a::b::c", Level::Warn, false},
        FilterCase{"a::b=error,a=debug", "a::c", Level::Debug, true},
        // Chatty libraries limited, everything else verbose; case and spaces do not matter.
        FilterCase{" TRACE , whisper = Warn ", "whisper", Level::Info, false},
        FilterCase{" TRACE , whisper = Warn ", "razuvod", Level::Trace, true},
        FilterCase{"off", "razuvod", Level::Error, false}));

// The message quotes only the directive at fault: "info,=debug" is reported as "=debug", without
// the valid "info" before it.
TEST(Filter, RejectsDirectivesItCannotRead) {
    for (const auto& [directives, message] : {
             std::pair{"verbose", R"(invalid log directive "verbose": unknown level "verbose")"},
             std::pair{"info,=debug", R"(invalid log directive "=debug": empty target)"},
             std::pair{"a=", R"(invalid log directive "a=": unknown level "")"},
         }) {
        auto filter = Filter::parse(directives);
        ASSERT_FALSE(filter) << directives;
        EXPECT_EQ(filter.error().message, message);
    }
}

// The default is warn, but one target goes down to debug, so the whole filter has to report debug.
// Reporting warn would let a caller drop that target's debug events early.
TEST(Filter, MostVerboseLevelCoversEveryTarget) {
    auto filter = Filter::parse("warn,razuvod_engine::audio=debug,whisper=error");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->most_verbose(), LevelFilter::Debug);
}

TEST(FilterFromEnv, UsesTheVariableOrTheFallback) {
    // Warn differs from the built-in default of info, so a dropped info event proves that the
    // fallback was used and not a default filter.
    const Filter fallback(LevelFilter::Warn);

    unsetenv(filter_env_var);
    EXPECT_FALSE(filter_from_env(fallback)->enabled(Level::Info, "razuvod"));
    setenv(filter_env_var, " , ", 1);  // no directive
    EXPECT_FALSE(filter_from_env(fallback)->enabled(Level::Info, "razuvod"));

    // An info event passes now although the fallback would drop it, so the variable replaces the
    // fallback rather than adding to it.
    setenv(filter_env_var, "info,razuvod::x=trace", 1);
    auto from_env = filter_from_env(fallback);
    ASSERT_TRUE(from_env);
    EXPECT_TRUE(from_env->enabled(Level::Info, "razuvod"));
    EXPECT_TRUE(from_env->enabled(Level::Trace, "razuvod::x"));

    // An unreadable value is an error and does not silently become the fallback. The message
    // starts with the variable's name to show where the directive came from.
    setenv(filter_env_var, "loud", 1);
    auto invalid = filter_from_env(fallback);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message,
              R"(RAZUVOD_LOG: invalid log directive "loud": unknown level "loud")");
    // Leaves the variable unset for whatever runs later in this process.
    unsetenv(filter_env_var);
}

}  // namespace
}  // namespace razuvod::log
