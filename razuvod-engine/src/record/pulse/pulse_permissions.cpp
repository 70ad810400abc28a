// Linux shows no permission prompt for audio capture: access counts as granted whenever the
// sound server answers.
#include "record/pulse/pulse_permissions.hpp"

#include "error/engine_error.hpp"
#include "record/audio_device_fetcher.hpp"

namespace razuvod::engine {
namespace {

// Opens a connection and drops it at once, so each query asks the server anew.
bool server_answers(const PulseServer& server) {
    return PulseConnection::connect(server).has_value();
}

}  // namespace

Result<std::unique_ptr<PulseConnection>> connect_checking_mic_permission(
    const PulseServer& server) {
    auto connection = PulseConnection::connect(server);
    if (connection)
        return connection;
    const auto& contexts = connection.error().contexts();
    // The reason is the last context of the connection error, or its whole text when there is
    // none. It is copied out first because the error is moved into change_context below.
    std::string reason =
        contexts && !contexts->empty() ? contexts->back() : connection.error().to_string();
    return change_context(std::move(connection), [&] {
        return EngineError::microphone_permission_check_failed(std::move(reason));
    });
}

bool AudioDeviceFetcher::is_mic_authorized(const Server& server) {
    return server_answers(server);
}

bool AudioDeviceFetcher::is_mic_authorize_requested(const Server& server) {
    return server_answers(server);
}

Result<void> AudioDeviceFetcher::request_mic_authorization(const Server& server) {
    // Only success matters here; the connection made for the check is closed straight away.
    RZ_TRY(connect_checking_mic_permission(server));
    return {};
}

bool AudioDeviceFetcher::is_loopback_authorized(const Server& server) {
    return server_answers(server);
}

// Succeeds even when the server does not answer, unlike the microphone's request, which passes the
// error on.
Result<void> AudioDeviceFetcher::request_loopback_authorization(const Server& server) {
    (void)server_answers(server);
    return {};
}

}  // namespace razuvod::engine
