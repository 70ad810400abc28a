/*
 * Renders a stream error as text, passing a backend message through write_quoted and naming the
 * one remaining alternative, a disconnection, by its word.
 */
#include "record/audio_stream_error.hpp"

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

std::string debug_string(const AudioStreamError& error) {
    if (const auto* backend = std::get_if<AudioStreamError::BackendSpecific>(&error.value)) {
        std::string out = "BackendSpecific(";
        write_quoted(out, backend->message);
        out += ")";
        return out;
    }
    return "Disconnected";
}

}  // namespace razuvod::engine
