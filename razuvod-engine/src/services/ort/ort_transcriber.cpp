/*
 * Manages the life of one recogniser and reports each stage to an event listener. Loading puts the
 * recogniser in place, transcribing needs it there, and unloading removes it. Audio is mixed to
 * one channel first, and the whole text comes back as a single segment.
 */
#include "services/ort/ort_transcriber.hpp"

#include <utility>

#include "audio/sample_unsized.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "services/ort/common/recognizer_common.hpp"
#include "services/ort/log_target.hpp"

namespace razuvod::engine {
Result<void> OrtTranscriber::set_event_listener(EventListener listener) {
    event_listener_ = std::move(listener);
    return {};
}

Result<void> OrtTranscriber::load() {
    RZ_INFO(ORT_TRANSCRIBE_LOG_TARGET, "Start loading ORT model");
    notify(event_listener_, transcribe::TranscriberEvent::loading());
    // A failure returns here, so no ready event follows the loading event and a recogniser from an
    // earlier load stays in place.
    OrtRecognizer recognizer = RZ_TRY(OrtRecognizer::load(config_));
    recognizer_.emplace(std::move(recognizer));
    RZ_INFO(ORT_TRANSCRIBE_LOG_TARGET, "ORT model loaded");
    notify(event_listener_, transcribe::TranscriberEvent::ready());
    return {};
}

Result<TranscriptionResult> OrtTranscriber::transcribe(TranscribeData data) {
    notify(event_listener_, transcribe::TranscriberEvent::transcribing());
    const std::vector<float> samples = mix_to_mono(data.audio);
    // The transcribing event has already been sent by now, so listeners may see it without any
    // result following.
    if (!recognizer_) {
        return fail(EngineError::transcriber_not_started());
    }
    const std::uint32_t sample_rate = data.audio.spec().sample_rate;
    std::string text = RZ_TRY(recognizer_->transcribe(samples, sample_rate));
    // 48000 samples at 16 kHz end at 3.0 seconds; the test avoids dividing by zero.
    const float end = sample_rate == 0
                          ? 0.0f
                          : static_cast<float>(samples.size()) / static_cast<float>(sample_rate);
    TranscriptionResult result;
    result.segments.push_back(TranscriptionSegment{std::move(text), std::nullopt, 0.0f, end});
    result.language_probability = requested_language_probability(data.language);
    result.language = data.language;
    return result;
}

Result<void> OrtTranscriber::unload() {
    RZ_INFO(ORT_TRANSCRIBE_LOG_TARGET, "Unloading ORT model");
    // Also fine when nothing is loaded: the reset then changes nothing and the finished event is
    // still sent.
    recognizer_.reset();
    notify(event_listener_, transcribe::TranscriberEvent::finished());
    return {};
}

}  // namespace razuvod::engine
