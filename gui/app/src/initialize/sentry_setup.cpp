/*
 * Starts the controller only on explicit consent: an empty optional does not equal true, so absent
 * and declined share a branch. The controller is registered either way.
 */
#include "initialize/sentry_setup.hpp"

#include "log/log.hpp"

namespace razuvod::app {

Result<void> setup_sentry(const AppHandle& app, const std::shared_ptr<SentryController>& controller,
                          std::optional<bool> send_diagnosis) {
    if (send_diagnosis == true) {
        controller->start();
    } else {
        RZ_INFO("razuvod_lib::initialize::sentry_setup",
                "Sentry disabled: diagnostics consent is absent or declined");
    }
    app.state->manage(controller);
    return {};
}

}  // namespace razuvod::app
