/*
 * Small helpers for recognisers: they reduce audio to one channel, derive the language confidence,
 * pass events on and build transcription errors. They hold no state, and the error helpers take
 * the location to report from their caller.
 */
#include "services/ort/common/recognizer_common.hpp"

#include <algorithm>

#include "audio/sample_unsized.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "services/ort/common/features.hpp"

namespace razuvod::engine {

std::vector<float> mix_to_mono(const AudioSampleUnsized& audio) {
    const auto& channels = audio.samples();
    if (channels.empty()) {
        return {};
    }
    if (channels.size() == 1) {
        return channels.front();
    }
    // Stopping at the shortest channel keeps every index below valid when lengths differ.
    std::size_t length = channels.front().size();
    for (const auto& channel : channels) {
        length = std::min(length, channel.size());
    }
    std::vector<float> mono(length, 0.0f);
    for (std::size_t i = 0; i < length; ++i) {
        // Channels {1.0, 0.5, 0.2} and {0.0, 0.5} give {0.5, 0.5}.
        for (const auto& channel : channels) {
            mono[i] += channel[i];
        }
        mono[i] /= static_cast<float>(channels.size());
    }
    return mono;
}

std::optional<float> requested_language_probability(const std::optional<Language>& language) {
    if (language && *language != Language::Auto) {
        return 1.0f;
    }
    return std::nullopt;
}

void notify(const Transcriber::EventListener& listener, transcribe::TranscriberEvent event) {
    if (listener) {
        listener(std::move(event));
    }
}

ErrorStack transcription_error(std::string message, Location where) {
    return ErrorStack::create(EngineError::transcription(std::move(message)), where);
}

ErrorStack wrong_sample_rate(std::string_view target, std::uint32_t sample_rate, Location where) {
    std::string message = sample_rate_message(sample_rate);
    RZ_ERROR(target, "{}", message);
    // The location is handed on explicitly; the default argument would name this line instead of
    // the caller's.
    return transcription_error(std::move(message), where);
}

}  // namespace razuvod::engine
