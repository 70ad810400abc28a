/*
 * Keeps the times of recent deaths, oldest first, and derives the next step from how many there
 * are.
 */
#include "window/page_recovery.hpp"

namespace razuvod::app::shell {

PageRecovery::Step PageRecovery::on_death(Clock::time_point now) {
    while (!deaths_.empty() && now - deaths_.front() >= DEATH_SPAN)
        deaths_.pop_front();
    deaths_.push_back(now);
    const auto recent = static_cast<int>(deaths_.size());
    if (recent >= DEATHS_TO_GIVE_UP) {
        deaths_.clear();
        return {.give_up = true};
    }
    // With FIRST_WAIT at 1000 ms, the second death waits 1000 * 1 and the third 1000 * 2; the
    // fourth has given up above.
    return {.wait = recent == 1 ? std::chrono::milliseconds{0} : FIRST_WAIT * (1 << (recent - 2))};
}

}  // namespace razuvod::app::shell
