#pragma once

#include <string>
#include <variant>

namespace razuvod::engine {

// What a capture device reports on its error channel.
struct AudioStreamError {
    // The source is gone: the device died, the stream was stopped, or the audio receiver closed.
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    // A failure of the platform layer, with a readable description.
    struct BackendSpecific {
        std::string message;
        bool operator==(const BackendSpecific&) const = default;
    };

    std::variant<Disconnected, BackendSpecific> value;

    static AudioStreamError disconnected() { return {Disconnected{}}; }
    static AudioStreamError backend_specific(std::string message) {
        return {BackendSpecific{std::move(message)}};
    }
    bool operator==(const AudioStreamError&) const = default;
};

// "Disconnected" or "BackendSpecific(\"...\")".
std::string debug_string(const AudioStreamError& error);

}  // namespace razuvod::engine
