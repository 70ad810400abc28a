#pragma once

// One request to the cloud transcription service over libcurl.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error/http_error.hpp"

namespace razuvod::engine {

inline constexpr std::string_view TRANSCRIPTION_PATH = "/v1/audio/transcriptions";
inline constexpr std::string_view TRANSCRIPTION_MODEL = "gpt-4o-transcribe";

// A reply of the service: its status, headers (in arrival order) and body.
struct HttpReply {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool is_success() const noexcept { return status >= 200 && status <= 299; }
};

// Posts the multipart form {"model": TRANSCRIPTION_MODEL, "file": `wav` as "audio.wav",
// "audio/wav"} to `base_address` + TRANSCRIPTION_PATH with the key as bearer token. TLS peers
// and host names are verified. Fails with the client's error when no reply arrives.
std::expected<HttpReply, HttpError> post_transcription(const std::string& base_address,
                                                       const std::string& api_key,
                                                       std::span<const std::uint8_t> wav);

// {"content-type": "application/json", ...}
std::string headers_debug_string(const HttpReply& reply);

}  // namespace razuvod::engine
