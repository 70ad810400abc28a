#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "window/page_recovery.hpp"

namespace razuvod::app::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Step = PageRecovery::Step;

// The steps after deaths at the given times (seconds from a start).
std::vector<Step> steps_after(const std::vector<int>& deaths) {
    PageRecovery recovery;
    const PageRecovery::Clock::time_point start{};
    std::vector<Step> steps;
    for (const int at : deaths)
        steps.push_back(recovery.on_death(start + seconds(at)));
    return steps;
}

TEST(PageRecovery, ReloadsBackOffAndAPageThatKeepsDyingIsGivenUp) {
    const Step now{.wait = milliseconds(0)};
    const Step one_s{.wait = milliseconds(1000)};
    const Step two_s{.wait = milliseconds(2000)};
    const Step give_up{.give_up = true};
    const struct {
        const char* what;
        std::vector<int> deaths;
        std::vector<Step> steps;
    } cases[] = {
        {"one death", {0}, {now}},
        {"deaths far apart", {0, 120, 240, 360, 480}, {now, now, now, now, now}},
        // A page that dies while it loads: 0, 1 and 2 s of waiting, then the question.
        {"dying while loading", {0, 1, 3, 6}, {now, one_s, two_s, give_up}},
        {"after the question, a first again", {0, 1, 3, 6, 7}, {now, one_s, two_s, give_up, now}},
        // Only the deaths of the last two minutes count.
        {"an old death drops out", {0, 100, 110, 125}, {now, one_s, two_s, two_s}},
        {"four within the span", {0, 40, 80, 119}, {now, one_s, two_s, give_up}},
    };
    for (const auto& [what, deaths, steps] : cases)
        EXPECT_EQ(steps_after(deaths), steps) << what;
}

}  // namespace
}  // namespace razuvod::app::shell
