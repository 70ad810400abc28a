// Sets up the panic hook, logging (in $XDG_DATA_HOME/razuvod) with its crash-report output and
// crash reporting with consent towards the endpoint of its argument, then calls fatal().

#include <sys/resource.h>

#include <memory>

#include "crash_report/log_output.hpp"
#include "crash_report/sentry_controller.hpp"
#include "initialize/log.hpp"
#include "initialize/panic.hpp"
#include "initialize/sentry_setup.hpp"
#include "runtime/panic.hpp"

int main(int argc, char** argv) {
    using namespace razuvod;
    if (argc != 2) {
        return 2;
    }
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) {
        return 2;
    }
    app::setup_panic();
    if (!app::setup_log({.crash_report_output = app::crash_report::crash_report_log_output(),
                         .remove_file = {}})) {
        return 3;
    }
    const std::string endpoint = argv[1];
    auto controller = std::make_shared<app::SentryController>([endpoint] { return endpoint; });
    const app::AppHandle handle{std::make_shared<app::ManagedState>(), nullptr};
    if (!app::setup_sentry(handle, controller, true) || !controller->is_running()) {
        return 4;
    }
    rt::fatal("invariant broken");
}
