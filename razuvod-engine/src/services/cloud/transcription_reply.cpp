/*
 * Turns the service's JSON body into the values the transcriber returns. read_success_reply
 * combines "text" with the audio duration it is given, as it takes no times from the reply.
 * read_error_reply yields an ErrorStack whether or not the body can be parsed.
 */
#include "services/cloud/transcription_reply.hpp"

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "log/log.hpp"
#include "services/cloud/log_target.hpp"

namespace razuvod::engine {
namespace {

// The type is checked at each level before going deeper, so a reply such as {"error": "busy"} or a
// bare array ends in the fallback text.
std::string service_message(const json::Tree& reply) {
    if (reply.is_object()) {
        const auto error = reply.find("error");
        if (error != reply.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                return message->get<std::string>();
            }
        }
    }
    return "Unknown error";
}

}  // namespace

float duration_seconds(std::chrono::nanoseconds duration) {
    // The fraction is converted on its own: 2,500,000,000 ns splits into 2 seconds and 500,000,000
    // ns, giving 2.0 + 0.5 = 2.5.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanos = duration - seconds;
    return static_cast<float>(seconds.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

Result<TranscriptionResult> read_success_reply(std::string_view body,
                                               std::chrono::nanoseconds duration) {
    const json::Tree reply = RZ_TRY(to_error_stack(json::parse(body)));
    if (!reply.is_object()) {
        return fail(EngineError::transcription("Missing field: text"));
    }
    const auto text = reply.find("text");
    // An empty string is accepted and gives a segment without text.
    if (text == reply.end() || !text->is_string()) {
        return fail(EngineError::transcription("Missing field: text"));
    }
    TranscriptionSegment segment;
    segment.text = text->get<std::string>();
    segment.start = 0.0f;
    segment.end = duration_seconds(duration);
    return TranscriptionResult{{std::move(segment)}, std::nullopt, std::nullopt};
}

ErrorStack read_error_reply(std::string_view body, Location where) {
    auto reply = json::parse(body);
    if (!reply) {
        return to_error_stack(std::move(reply).error(), where);
    }
    RZ_TRACE(CLOUD_TRANSCRIPTION_LOG_TARGET, "OpenAI error response: {}",
             json::to_compact_text(*reply));
    return ErrorStack::create(
        EngineError::internet_connection("Failed to transcribe audio: " + service_message(*reply)),
        where);
}

}  // namespace razuvod::engine
