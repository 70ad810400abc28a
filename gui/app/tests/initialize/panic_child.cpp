// Installs the panic hook and logging (in $XDG_DATA_HOME/razuvod), then panics the way its
// argument names.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "initialize/log.hpp"
#include "initialize/panic.hpp"
#include "log/log.hpp"
#include "runtime/panic.hpp"
#include "runtime/spawn.hpp"

int main(int argc, char** argv) {
    using namespace razuvod;
    if (argc != 2) {
        return 2;
    }
    const std::string_view scenario = argv[1];
    // Dying of a signal must not leave a core file behind.
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) {
        return 2;
    }

    app::setup_panic();
    if (scenario == "fatal_before_log") {
        rt::fatal("too early");
    }
    if (!app::setup_log()) {
        return 3;
    }
    RZ_INFO("razuvod_lib::panic_child", "started");

    if (scenario == "fatal") {
        rt::fatal("invariant broken");
    } else if (scenario == "task_then_fatal") {
        auto joined = rt::spawn("worker", [] { throw std::runtime_error("task failed"); }).join();
        RZ_INFO("razuvod_lib::panic_child", "joined: {}", joined ? "ok" : joined.error().text());
        rt::fatal("invariant broken");
    } else if (scenario == "terminate") {
        std::terminate();
    } else if (scenario == "segv") {
        std::raise(SIGSEGV);
    } else if (scenario == "segv_through_later_handler") {
        // A handler installed after ours that passes the signal on to it, as a JavaScript
        // engine does; a loop between the two ends in SIGALRM instead of SIGSEGV.
        static struct sigaction previous {};
        struct sigaction later {};
        later.sa_handler = [](int number) { previous.sa_handler(number); };
        ::sigemptyset(&later.sa_mask);
        ::sigaction(SIGSEGV, &later, &previous);
        ::alarm(5);
        std::raise(SIGSEGV);
    } else if (scenario == "second_setup") {
        static_cast<void>(app::setup_log());
    }
    return 4;
}
