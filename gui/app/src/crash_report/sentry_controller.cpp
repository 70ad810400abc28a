/*
 * Starts, holds and closes the crash-report client. A start asks the endpoint source, builds a
 * client around the privacy identifiers, binds it process-wide and then hands it to store, which
 * closes the one held before. The mutex guards only the swap and the running check, not the slow
 * work of starting or closing.
 */
#include "crash_report/sentry_controller.hpp"

#include <system_error>
#include <utility>

#include "crash_report/before_send.hpp"
#include "crash_report/client.hpp"
#include "crash_report/endpoint.hpp"
#include "crash_report/hub.hpp"
#include "crash_report/log_target.hpp"
#include "crash_report/privacy_identifiers.hpp"
#include "crash_report/scope_tags.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"

namespace razuvod::app {
namespace {

using crash_report::CrashReportClient;

// Accepts null. When store replaces a client, the new one is bound before this runs, so unbinding
// must concern the given client only.
void close_client(const std::shared_ptr<CrashReportClient>& client) {
    if (client) {
        crash_report::unbind_client(*client);
        client->close();
    }
}

}  // namespace

namespace crash_report {

Result<std::shared_ptr<CrashReportClient>> start_sentry_client(std::string_view endpoint,
                                                               Location where) {
    // Identifiers and endpoint are read before anything is built, so a failure in either leaves no
    // client behind and the process-wide binding untouched.
    PrivacyIdentifiers identifiers = RZ_TRY_AT(where, read_privacy_identifiers());
    Endpoint address = RZ_TRY_AT(where, parse_endpoint(endpoint));
    std::shared_ptr<CrashReportClient> client;
    try {
        client = std::make_shared<CrashReportClient>(ClientOptions{
            .endpoint = std::move(address),
            .release = release_name(),
            .before_send = [identifiers = std::move(identifiers)](
                               Report& report) { return before_send(report, identifiers); },
        });
    } catch (const std::system_error& error) {
        // The standard library reports failures such as a thread that cannot start by throwing
        // system_error; here it becomes an ordinary error result for the caller to log.
        return fail(IoError(error.code(), "cannot start the crash-report sender"), where);
    }
    // Binding comes last, so a client whose construction failed is never bound.
    bind_client(client);
    return client;
}

}  // namespace crash_report

SentryController::SentryController() : SentryController(crash_report::configured_endpoint) {}

SentryController::SentryController(EndpointSource endpoint) : endpoint_(std::move(endpoint)) {}

SentryController::~SentryController() {
    close_client(client_);
}

bool SentryController::is_running() const {
    std::lock_guard lock(mutex_);
    return client_ != nullptr;
}

void SentryController::store(std::shared_ptr<CrashReportClient> client) {
    {
        // After the swap the parameter holds the former client. It is closed outside the lock, so
        // is_running does not wait for the shutdown.
        std::lock_guard lock(mutex_);
        std::swap(client_, client);
    }
    close_client(client);
}

void SentryController::start() {
    start_client("Sentry enabled", "Sentry disabled: failed to initialize client");
}

void SentryController::start_client(std::string_view enabled_message,
                                    std::string_view failed_message) {
    // The source is asked at each start, so a later start can see a different endpoint.
    const std::string endpoint = endpoint_();
    if (endpoint.empty()) {
        RZ_INFO(CRASH_REPORT_LOG_TARGET, "Sentry disabled: endpoint is not configured");
        store(nullptr);
        return;
    }
    auto client = crash_report::start_sentry_client(endpoint);
    if (!client) {
        RZ_WARN(CRASH_REPORT_LOG_TARGET, log::Fields{{"error", client.error().debug_string()}},
                "{}", failed_message);
        store(nullptr);
        return;
    }
    store(*std::move(client));
    RZ_INFO(CRASH_REPORT_LOG_TARGET, "{}", enabled_message);
}

void SentryController::apply(bool enabled) {
    if (!enabled) {
        RZ_INFO(CRASH_REPORT_LOG_TARGET, "Sentry disabled (runtime)");
        store(nullptr);
        return;
    }
    // A running client is kept as it is: applying true twice neither restarts it nor asks for the
    // endpoint again.
    if (is_running()) {
        return;
    }
    start_client("Sentry enabled (runtime)",
                 "Sentry disabled: failed to initialize client at runtime");
}

}  // namespace razuvod::app
