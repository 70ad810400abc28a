#pragma once

#include <vector>

#include "error_stack/result.hpp"
#include "record/audio_device_fetcher.hpp"
#include "record/audio_stream_device.hpp"

namespace razuvod::app {

// The sound server the recording set-up asks for devices and permissions. One is managed
// beside the recording handle; libpulse chooses the server unless `server` names one, so a
// test can point it at a server that does not answer.
struct AudioDeviceSource {
    engine::AudioDeviceFetcher::Server server;

    Result<std::vector<engine::AudioDevice>> list_input_devices() const {
        return engine::AudioDeviceFetcher::list_input_devices(server);
    }
    Result<std::vector<engine::AudioDevice>> list_loopback_devices() const {
        return engine::AudioDeviceFetcher::list_loopback_devices(server);
    }
    bool is_mic_authorized() const { return engine::AudioDeviceFetcher::is_mic_authorized(server); }
    bool is_mic_authorize_requested() const {
        return engine::AudioDeviceFetcher::is_mic_authorize_requested(server);
    }
    Result<void> request_mic_authorization() const {
        return engine::AudioDeviceFetcher::request_mic_authorization(server);
    }
    bool is_loopback_authorized() const {
        return engine::AudioDeviceFetcher::is_loopback_authorized(server);
    }
    Result<void> request_loopback_authorization() const {
        return engine::AudioDeviceFetcher::request_loopback_authorization(server);
    }
};

}  // namespace razuvod::app
