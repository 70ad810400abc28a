#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::app {

namespace crash_report {
class CrashReportClient;

// Starts a client for `endpoint` as the process-wide reporting client: reads the privacy
// identifiers (failing when they cannot be read) and reads the endpoint; reports are scrubbed
// by before_send with those identifiers and carry the release name.
Result<std::shared_ptr<CrashReportClient>> start_sentry_client(
    std::string_view endpoint, Location where = std::source_location::current());
}  // namespace crash_report

// The on/off switch of crash reporting: the running client or none. Made empty when the
// application starts, filled by setup_sentry, switched by apply when the consent changes.
class SentryController {
  public:
    // Gives the endpoint when a client is about to start; empty means none is configured.
    using EndpointSource = std::function<std::string()>;

    // With the build's endpoint.
    SentryController();
    explicit SentryController(EndpointSource endpoint);
    ~SentryController();
    SentryController(const SentryController&) = delete;
    SentryController& operator=(const SentryController&) = delete;

    // Switches reporting at run time: false closes the running client; true starts one when
    // none runs and an endpoint is configured. Every outcome is logged; nothing fails.
    void apply(bool enabled);

    // Start-up with the user's consent: starts a client (logging the outcome) and stores it,
    // or stores none when the endpoint is empty or the client cannot start.
    void start();

    // Whether a client is held, so reports are sent.
    bool is_running() const;

  private:
    // Starts a client for the endpoint and holds it, or holds none; logs the outcome with
    // the two messages given or "Sentry disabled: endpoint is not configured".
    void start_client(std::string_view enabled_message, std::string_view failed_message);
    // Closes the held client, if any, and holds `client` (which may be null) instead.
    void store(std::shared_ptr<crash_report::CrashReportClient> client);

    EndpointSource endpoint_;
    mutable std::mutex mutex_;
    std::shared_ptr<crash_report::CrashReportClient> client_;
};

}  // namespace razuvod::app
