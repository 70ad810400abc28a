#pragma once

#include <chrono>
#include <deque>

namespace razuvod::app::shell {

// What the window does each time its page's process ends. The page is loaded again: at once
// after a death that follows none in the last DEATH_SPAN, after a wait that doubles with each
// further one (1 s, 2 s, …). The DEATHS_TO_GIVE_UP-th death within DEATH_SPAN gives up instead:
// a page that cannot stay up is not reloaded for ever, and the person is asked what to do.
class PageRecovery {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds DEATH_SPAN{120};
    static constexpr int DEATHS_TO_GIVE_UP = 4;
    static constexpr std::chrono::milliseconds FIRST_WAIT{1000};

    struct Step {
        bool give_up = false;
        // How long to wait before the page is loaded again; unused when giving up.
        std::chrono::milliseconds wait{0};

        bool operator==(const Step&) const = default;
    };

    // After giving up, earlier deaths no longer count: the next one is a first again.
    Step on_death(Clock::time_point now);

  private:
    std::deque<Clock::time_point> deaths_;
};

}  // namespace razuvod::app::shell
