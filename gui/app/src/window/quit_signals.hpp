#pragma once

#include <functional>
#include <vector>

namespace razuvod::app::shell {

// While it lives, SIGTERM, SIGINT and SIGHUP run `on_signal` on the GTK main loop instead of
// ending the process, so a logout or an interrupt from a terminal goes through the windows'
// close handling and the engine's orderly shutdown. Once the main loop has ended, the signals
// only wait, so they cannot cut short the shutdown at the end of the run; the destructor gives
// them back their default action.
class QuitSignals {
  public:
    explicit QuitSignals(std::function<void()> on_signal);
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    ~QuitSignals();

  private:
    std::function<void()> on_signal_;
    std::vector<unsigned> sources_;
};

}  // namespace razuvod::app::shell
