/*
 * Keeps at most one loaded recognizer and passes audio through it, telling the listener about each
 * stage. Loading fills the optional recognizer, transcription requires it and unloading empties
 * it.
 */
#include "services/ort/parakeet/parakeet_transcriber.hpp"

#include <utility>

#include "audio/sample_unsized.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "services/ort/common/recognizer_common.hpp"
#include "services/ort/parakeet/log_target.hpp"

namespace razuvod::engine {
Result<void> OrtParakeetTranscriber::set_event_listener(EventListener listener) {
    event_listener_ = std::move(listener);
    return {};
}

Result<void> OrtParakeetTranscriber::load() {
    RZ_INFO(PARAKEET_LOG_TARGET, "Start loading ORT Parakeet CTC model");
    notify(event_listener_, transcribe::TranscriberEvent::loading());
    // A failure returns here, before the member is touched, so an earlier model stays usable and
    // the listener sees Loading without Ready.
    OrtParakeetCtcRecognizer recognizer = RZ_TRY(OrtParakeetCtcRecognizer::load(config_));
    recognizer_.emplace(std::move(recognizer));
    RZ_INFO(PARAKEET_LOG_TARGET, "ORT Parakeet CTC model loaded");
    notify(event_listener_, transcribe::TranscriberEvent::ready());
    return {};
}

Result<TranscriptionResult> OrtParakeetTranscriber::transcribe(TranscribeData data) {
    notify(event_listener_, transcribe::TranscriberEvent::transcribing());
    const std::vector<float> samples = mix_to_mono(data.audio);
    // Checked after the event, so a call without a model still reports Transcribing before it
    // fails.
    if (!recognizer_) {
        return fail(EngineError::transcriber_not_started());
    }
    TranscriptionResult result;
    result.segments = RZ_TRY(recognizer_->transcribe(samples, data.audio.spec().sample_rate));
    // Language and probability come from the request; the recognizer returns segments only.
    result.language_probability = requested_language_probability(data.language);
    result.language = data.language;
    return result;
}

Result<void> OrtParakeetTranscriber::unload() {
    RZ_INFO(PARAKEET_LOG_TARGET, "Unloading ORT Parakeet CTC model");
    // Resetting an empty optional does nothing, so unloading twice succeeds and reports Finished
    // twice.
    recognizer_.reset();
    notify(event_listener_, transcribe::TranscriberEvent::finished());
    return {};
}

}  // namespace razuvod::engine
