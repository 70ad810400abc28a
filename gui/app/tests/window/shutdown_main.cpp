// The application, whose set-up puts the engine in its slot, receiving SIGTERM: before the
// set-up and its page, when RAZUVOD_TEST_SIGTERM is "at-start"; otherwise once its page (the
// application's own page with a script that reports it is ready) handles close requests.

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "window/run.hpp"
#include "window/window_shell.hpp"

int main() {
    return razuvod::app::shell::run([](razuvod::app::shell::WindowShell& shell) {
        const char* when = std::getenv("RAZUVOD_TEST_SIGTERM");
        if (when != nullptr && std::string_view(when) == "at-start") {
            std::raise(SIGTERM);
        } else {
            shell.host().event_sink().listen_cancel_download([] { std::raise(SIGTERM); });
        }
    });
}
