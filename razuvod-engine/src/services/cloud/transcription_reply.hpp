#pragma once

// Reading the cloud service's JSON replies.

#include <chrono>
#include <string_view>

#include "error_stack/result.hpp"
#include "services/transcription.hpp"

namespace razuvod::engine {

// A successful reply: one segment from 0 to the audio's duration holding "text" unchanged.
// Fails with the JSON reader's error for a body that is not JSON, and with Transcription
// "Missing field: text" when "text" is not a string.
Result<TranscriptionResult> read_success_reply(std::string_view body,
                                               std::chrono::nanoseconds duration);

// A failed reply (after the last attempt): InternetConnection "Failed to transcribe audio: {}"
// with the service's "error"."message", or "Unknown error". Fails with the JSON reader's error
// for a body that is not JSON.
ErrorStack read_error_reply(std::string_view body,
                            Location where = std::source_location::current());

// Seconds as whole seconds plus nanoseconds / 1e9.
float duration_seconds(std::chrono::nanoseconds duration);

}  // namespace razuvod::engine
