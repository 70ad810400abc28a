#pragma once

// One request to the cloud transcription service over libcurl.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "error/http_error.hpp"
#include "services/cloud/http_limits.hpp"

namespace razuvod::engine {

inline constexpr std::string_view TRANSCRIPTION_PATH = "/v1/audio/transcriptions";
inline constexpr std::string_view TRANSCRIPTION_MODEL = "gpt-4o-transcribe";

// The libcurl calls that build the form. Requests use curl_mime_calls(); a test substitutes a
// failing call to show that a form that could not be built is never sent.
struct MimeCalls {
    curl_mime* (*init)(CURL* curl);
    curl_mimepart* (*addpart)(curl_mime* form);
    CURLcode (*name)(curl_mimepart* part, const char* name);
    CURLcode (*data)(curl_mimepart* part, const char* data, std::size_t size);
    CURLcode (*filename)(curl_mimepart* part, const char* filename);
    CURLcode (*type)(curl_mimepart* part, const char* type);
};

const MimeCalls& curl_mime_calls();

// A reply of the service: its status, headers (in arrival order) and body.
struct HttpReply {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool is_success() const noexcept { return status >= 200 && status <= 299; }
};

// Why a request gave no reply that can be read.
struct HttpFailure {
    enum class Kind {
        NoReply,        // the form, the connection or the client failed, or the peer stalled
        ReplyTooLarge,  // a reply came, but its body passed HttpLimits::max_reply_bytes
        Abandoned,      // HttpLimits::abandon was signalled before the reply came
    };
    Kind kind;
    HttpError error;
};

// Posts the multipart form {"model": TRANSCRIPTION_MODEL, "file": `wav` as "audio.wav",
// "audio/wav"} to `base_address` + TRANSCRIPTION_PATH with the key as bearer token. TLS peers
// and host names are verified. Nothing is sent unless the whole form and every option could be
// set. Stop-aware like the runtime's waits: when the current task is asked to stop, the
// transfer is abandoned within about a second and TaskAborted is thrown.
std::expected<HttpReply, HttpFailure> post_transcription(const std::string& base_address,
                                                         const std::string& api_key,
                                                         std::span<const std::uint8_t> wav,
                                                         const HttpLimits& limits,
                                                         const MimeCalls& mime = curl_mime_calls());

// {"content-type": "application/json", ...}
std::string headers_debug_string(const HttpReply& reply);

}  // namespace razuvod::engine
