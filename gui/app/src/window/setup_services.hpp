#pragma once

#include <memory>

#include "crash_report/sentry_controller.hpp"
#include "initialize_engine/background_tasks.hpp"
#include "setup/mod.hpp"

namespace razuvod::app::shell {

// The set-up steps of every subsystem built into the application, for initialize_app. The
// forwarder tasks go into `tasks`; crash reporting starts through `sentry`.
SetupServices application_setup_services(std::shared_ptr<SentryController> sentry,
                                         std::shared_ptr<BackgroundTasks> tasks);

}  // namespace razuvod::app::shell
