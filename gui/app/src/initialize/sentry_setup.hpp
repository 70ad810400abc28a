#pragma once

#include <memory>
#include <optional>

#include "commands/app_handle.hpp"
#include "crash_report/sentry_controller.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app {

// Start-up step: starts crash reporting when `send_diagnosis` (the settings' consent, read
// under their lock) is true, else logs "Sentry disabled: diagnostics consent is absent or
// declined" and leaves the controller as it is; then registers the controller as managed
// state. Every failure is logged and leaves reporting off: it always succeeds.
Result<void> setup_sentry(const AppHandle& app, const std::shared_ptr<SentryController>& controller,
                          std::optional<bool> send_diagnosis);

}  // namespace razuvod::app
