/*
 * Gives the library's sources ONNX Runtime's function table and the process's environment, and
 * turns its statuses into OrtError values. The first call to api() or environment() builds both
 * together; later calls return copies of the stored outcome. A status passed to check() is used up
 * there and must not be touched afterwards.
 */
#include "ort/ort_api.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "log/log.hpp"

namespace razuvod::ort::detail {

namespace {

constexpr const char* ORT_API_LOG_TARGET = "razuvod_ort";

// ONNX Runtime's own log lines, at the matching level of the application's log.
void forward_log(void* /*param*/, OrtLoggingLevel severity, const char* category,
                 const char* /*logid*/, const char* code_location, const char* message) {
    switch (severity) {
        case ORT_LOGGING_LEVEL_VERBOSE:
            RZ_DEBUG(ORT_API_LOG_TARGET, "[{}] {} ({})", category, message, code_location);
            break;
        case ORT_LOGGING_LEVEL_INFO:
            RZ_INFO(ORT_API_LOG_TARGET, "[{}] {} ({})", category, message, code_location);
            break;
        case ORT_LOGGING_LEVEL_WARNING:
            RZ_WARN(ORT_API_LOG_TARGET, "[{}] {} ({})", category, message, code_location);
            break;
        // Takes both the error and the fatal level.
        default:
            RZ_ERROR(ORT_API_LOG_TARGET, "[{}] {} ({})", category, message, code_location);
            break;
    }
}

struct Environment {
    OrtResult<const OrtApi*> api;
    OrtResult<OrtEnv*> env;
};

// Built once; the environment is never released, since sessions may be dropped by static
// destructors at process exit in any order.
const Environment& process_environment() {
    // Initialising a static from a lambda runs it once, and threads that arrive meanwhile wait for
    // it to finish.
    static const Environment ENVIRONMENT = [] {
        const OrtApi* table = OrtGetApiBase()->GetApi(ORT_API_VERSION);
        if (table == nullptr) {
            OrtError error(ORT_FAIL, "the ONNX Runtime library does not offer API version " +
                                         std::to_string(ORT_API_VERSION) + " (it is version " +
                                         OrtGetApiBase()->GetVersionString() + ")");
            // Without a table no environment can be made, so both results carry the same error.
            // Hence a successful environment() implies a successful api().
            return Environment{std::unexpected(error), std::unexpected(error)};
        }
        OrtEnv* env = nullptr;
        OrtResult<void> created =
            check(*table, table->CreateEnvWithCustomLogger(
                              forward_log, nullptr, ORT_LOGGING_LEVEL_WARNING, "razuvod", &env));
        if (!created) {
            // Here only the environment failed: api() still succeeds while environment() reports
            // the error.
            return Environment{table, std::unexpected(std::move(created).error())};
        }
        return Environment{table, env};
    }();
    return ENVIRONMENT;
}

}  // namespace

OrtResult<const OrtApi*> api() {
    return process_environment().api;
}

OrtResult<OrtEnv*> environment() {
    return process_environment().env;
}

OrtResult<void> check(const OrtApi& api, OrtStatus* status) {
    if (status == nullptr) {
        return {};
    }
    // The message belongs to the status, so it is copied into the error before the status is
    // released.
    OrtError error(api.GetErrorCode(status), api.GetErrorMessage(status));
    api.ReleaseStatus(status);
    return std::unexpected(std::move(error));
}

OrtError invalid_argument(std::string message) {
    return OrtError(ORT_INVALID_ARGUMENT, std::move(message));
}

}  // namespace razuvod::ort::detail
