#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {

// Finds the capture sources and answers the permission questions. The sound-server operations
// take an optional server string (libpulse's own choice when absent). The server is asked
// synchronously: callers run them on blocking threads.
struct AudioDeviceFetcher {
    using Server = std::optional<std::string>;

    // The capture sources (sink monitors left out) in the server's order, each with the channel
    // count and rate the server reports. Fails with MicrophonePermissionCheckFailed when the
    // server cannot be reached, InternalMacOS when it cannot be queried.
    static Result<std::vector<AudioDevice>> list_input_devices(const Server& server = {});
    // The one system-audio device, "Default speaker": the default sink's monitor.
    static Result<std::vector<AudioDevice>> list_loopback_devices(const Server& server = {});

    // Linux asks nobody: access counts as authorised when the sound server answers.
    static bool is_mic_authorized(const Server& server = {});
    static bool is_mic_authorize_requested(const Server& server = {});
    // Fails with MicrophonePermissionCheckFailed, saying why, when the server does not answer.
    static Result<void> request_mic_authorization(const Server& server = {});
    static bool is_loopback_authorized(const Server& server = {});
    // Asks the server and ignores the answer; never fails.
    static Result<void> request_loopback_authorization(const Server& server = {});

    // Never fails: problems with the file are reported by the device's task. The audio spec is
    // the file's, or 2 channels at 44100 Hz when it cannot be read.
    static Result<AudioDevice> create_file_device(const std::filesystem::path& path,
                                                  const rt::Clock& clock = rt::real_clock());
};

}  // namespace razuvod::engine
