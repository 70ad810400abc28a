// The application, whose set-up puts the engine in its slot, receiving SIGTERM: before the
// set-up and its page, when RAZUVOD_TEST_SIGTERM is "at-start"; otherwise once its page (the
// application's own page with a script that reports it is ready) handles close requests. With
// RAZUVOD_TEST_THREADS_AT_EXIT set, it prints the runtime's threads still running once the run
// has ended, just before the process exits.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/running_threads.hpp"
#include "window/run.hpp"
#include "window/window_shell.hpp"

int main() {
    const int status = razuvod::app::shell::run([](razuvod::app::shell::WindowShell& shell) {
        const char* when = std::getenv("RAZUVOD_TEST_SIGTERM");
        if (when != nullptr && std::string_view(when) == "at-start") {
            std::raise(SIGTERM);
        } else {
            shell.host().event_sink().listen_cancel_download([] { std::raise(SIGTERM); });
        }
    });
    if (std::getenv("RAZUVOD_TEST_THREADS_AT_EXIT") != nullptr) {
        std::string names;
        for (const std::string& name : razuvod::rt::running_threads())
            names += names.empty() ? name : " " + name;
        std::fprintf(stderr, "threads at exit: [%s]\n", names.c_str());
    }
    return status;
}
