/*
 * Turns one piece of audio into text by posting it as WAV to a cloud service, repeating the post
 * while the service answers with an error status. transcribe measures and encodes the audio once,
 * so each round sends the same bytes. A success reply becomes the result, the last error reply
 * becomes an ErrorStack, and a request without a readable reply ends the call at once through
 * request_failed. The listener is called by load and unload only.
 */
#include "services/cloud/openai_transcriber.hpp"

#include <memory>

#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "runtime/select.hpp"
#include "services/cloud/log_target.hpp"
#include "services/cloud/transcription_http.hpp"
#include "services/cloud/transcription_reply.hpp"

namespace razuvod::engine {
namespace {

// A request without a reply to read. No reply at all is InternetConnection, caused by the
// client's error; a reply whose body cannot be taken in is the reading error alone; an
// abandoned transfer is a failed transcription, so it is reported and never taken for a
// lost connection.
ErrorStack request_failed(HttpFailure failure, Location where = std::source_location::current()) {
    // Built first because the other two outcomes wrap it. Only the error member is moved out, so
    // failure.kind can still be read below.
    ErrorStack cause = ErrorStack::create(
        EngineError::internet(std::make_shared<const HttpError>(std::move(failure.error))), where);
    switch (failure.kind) {
        case HttpFailure::Kind::ReplyTooLarge:
            return cause;
        case HttpFailure::Kind::Abandoned:
            return std::move(cause).add_error(
                EngineError::transcription(
                    "Failed to transcribe audio: the transfer was abandoned at shutdown"),
                where);
        case HttpFailure::Kind::NoReply:
            break;
    }
    return std::move(cause).add_error(
        EngineError::internet_connection("Failed to transcribe audio: Internet lost connection"),
        where);
}

}  // namespace

OpenAITranscriber::OpenAITranscriber(std::string api_key, OpenAITranscriberOptions options)
    : api_key_(std::move(api_key)), options_(std::move(options)) {}

OpenAITranscriber::~OpenAITranscriber() = default;

Result<void> OpenAITranscriber::set_event_listener(EventListener listener) {
    event_listener_ = std::move(listener);
    return {};
}

Result<void> OpenAITranscriber::load() {
    // Without a listener the call still succeeds.
    if (event_listener_) {
        event_listener_(transcribe::TranscriberEvent::ready());
    }
    return {};
}

Result<void> OpenAITranscriber::unload() {
    if (event_listener_) {
        event_listener_(transcribe::TranscriberEvent::finished());
    }
    return {};
}

Result<TranscriptionResult> OpenAITranscriber::transcribe(TranscribeData data) {
    const std::chrono::nanoseconds duration = RZ_TRY(data.audio.duration());
    const std::vector<std::uint8_t> wav = RZ_TRY(data.audio.as_wav());

    int attempts = 0;
    for (;;) {
        auto sent = post_transcription(options_.base_address, api_key_, wav, options_.limits);
        if (!sent) {
            return std::unexpected(request_failed(std::move(sent).error()));
        }
        ++attempts;
        RZ_TRACE(CLOUD_TRANSCRIPTION_LOG_TARGET, "OpenAI response headers: {}",
                 headers_debug_string(*sent));
        if (sent->is_success()) {
            return add_caller(read_success_reply(sent->body, duration));
        }
        // Tested before the wait, so the tenth error reply is read instead of slept on: at most 10
        // requests with 9 waits of 2 seconds between them, 18 seconds of waiting in all.
        if (attempts >= MAX_ATTEMPTS) {
            return std::unexpected(read_error_reply(sent->body));
        }
        rt::sleep_for(*options_.clock, RETRY_WAIT);
    }
}

}  // namespace razuvod::engine
