/*
 * Drives the recognizer through load, transcribe and unload, and tells the listener about each
 * stage. A transcription brings the audio to 16 kHz mono, cuts it into overlapping chunks, then
 * encodes and decodes each one and joins its text to what came before. The prompt language is
 * either the requested one or the one detected on the first chunk, and it holds for the whole
 * call. Detections pass through stabilizer_, whose state outlives a call and is cleared by a
 * request for a specific language or by unload. load must have succeeded before transcribe.
 */
#include "services/ort/cohere/cohere_transcriber.hpp"

#include <string>
#include <utility>
#include <vector>

#include "audio/sample_unsized.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "services/ort/cohere/chunk_text.hpp"
#include "services/ort/common/features.hpp"
#include "services/ort/common/recognizer_common.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view COHERE_LOG_TARGET = "razuvod_engine::transcribe::ort::cohere";

// An absent value is logged as "None", so every trace entry carries the same set of fields.
std::string field_text(std::optional<Language> language) {
    return language ? std::string(language_name(*language)) : std::string("None");
}

std::string field_text(std::optional<float> value) {
    return value ? fmt::format("{}", *value) : std::string("None");
}

// The samples at 16 kHz, mixed to one channel.
std::vector<float> prepared_samples(AudioSampleUnsized audio) {
    if (audio.spec().sample_rate != EXPECTED_SAMPLE_RATE) {
        audio.resample(EXPECTED_SAMPLE_RATE);
    }
    audio.mono();
    auto channels = std::move(audio).into_samples();
    // After mixing, the first channel holds the whole signal; audio without channels gives an
    // empty vector.
    return channels.empty() ? std::vector<float>() : std::move(channels.front());
}

}  // namespace

Result<void> OrtCohereTranscriber::set_event_listener(EventListener listener) {
    event_listener_ = std::move(listener);
    return {};
}

Result<void> OrtCohereTranscriber::load() {
    RZ_INFO(COHERE_LOG_TARGET, "Start loading Cohere Transcribe ONNX model");
    notify(event_listener_, transcribe::TranscriberEvent::loading());
    // A failure returns here, so the listener has seen Loading but gets no Ready.
    OrtCohereRecognizer recognizer = RZ_TRY(OrtCohereRecognizer::load(config_));
    // When a model is already loaded, both are in memory until this line destroys the old one.
    recognizer_.emplace(std::move(recognizer));
    notify(event_listener_, transcribe::TranscriberEvent::ready());
    return {};
}

Result<void> OrtCohereTranscriber::unload() {
    RZ_INFO(COHERE_LOG_TARGET, "Unloading Cohere Transcribe ONNX model");
    // Works without a loaded model too: the reset then does nothing and Finished is still sent.
    recognizer_.reset();
    stabilizer_.reset();
    notify(event_listener_, transcribe::TranscriberEvent::finished());
    return {};
}

// Requires a loaded recognizer, since recognizer_ is dereferenced unchecked; transcribe tests it
// before calling. One decoder run on the detection prompt scores the possible next tokens, and
// only the scores of the language tokens are compared.
Result<ResolvedLanguage> OrtCohereTranscriber::detect_first_chunk(std::span<const float> chunk) {
    const OrtCohereRecognizer& recognizer = *recognizer_;
    const CohereCrossAttention cross = RZ_TRY(recognizer.encode_audio(chunk));
    const std::vector<std::int64_t> prompt = RZ_TRY(recognizer.detection_prompt_ids());
    const std::vector<float> logits = RZ_TRY(recognizer.first_step_logits(cross, prompt));
    std::vector<std::pair<Language, float>> candidates;
    for (const Language language : COHERE_LANGUAGES) {
        // The dereference relies on each entry of COHERE_LANGUAGES having a code in
        // cohere_language_code; add a language to both. A language token absent from the
        // vocabulary fails the detection as a whole.
        const std::int64_t id = RZ_TRY(recognizer.language_id_for(*cohere_language_code(language)));
        // An id outside the logits drops that language from the comparison. Empty logits leave no
        // candidates, and detect_language then returns its default value.
        if (id >= 0 && static_cast<std::size_t>(id) < logits.size()) {
            candidates.emplace_back(language, logits[static_cast<std::size_t>(id)]);
        }
    }
    const LanguageDetection detection = detect_language(candidates);
    // A copy, because resolve changes the state in place and the trace below shows both sides of
    // the change.
    const LanguageStabilizer::State before = stabilizer_.state();
    const ResolvedLanguage resolved = stabilizer_.resolve(detection);
    const LanguageStabilizer::State& after = stabilizer_.state();
    RZ_TRACE(COHERE_LOG_TARGET,
             log::Fields({{"detected_lang", language_name(detection.language)},
                          {"confidence", detection.confidence},
                          {"previous_stable_language", field_text(before.stable_language)},
                          {"previous_stable_confidence", field_text(before.stable_confidence)},
                          {"previous_pending_language", field_text(before.pending_language)},
                          {"previous_pending_votes", before.pending_votes},
                          {"resolved_language", field_text(resolved.language)},
                          {"resolved_confidence", resolved.confidence},
                          {"next_stable_language", field_text(after.stable_language)},
                          {"next_stable_confidence", field_text(after.stable_confidence)},
                          {"next_pending_language", field_text(after.pending_language)},
                          {"next_pending_votes", after.pending_votes}}),
             "Cohere auto language stabilization");
    // The language is absent only when this detection was too weak and no earlier one had settled;
    // otherwise the stable language stands in for a weak result.
    if (resolved.language) {
        RZ_TRACE(COHERE_LOG_TARGET,
                 log::Fields({{"resolved_language", field_text(resolved.language)},
                              {"resolved_confidence", resolved.confidence}}),
                 "Cohere language detection stabilized.");
    } else {
        RZ_WARN(COHERE_LOG_TARGET,
                "Cohere language detection confidence too low: {:.3}; using <|unklang|> prompt",
                detection.confidence);
    }
    return resolved;
}

Result<TranscriptionResult> OrtCohereTranscriber::transcribe(TranscribeData data) {
    notify(event_listener_, transcribe::TranscriberEvent::transcribing());
    const std::vector<float> samples = prepared_samples(std::move(data.audio));
    if (!recognizer_) {
        return fail(EngineError::transcription("recognizer must be loaded"));
    }
    const OrtCohereRecognizer& recognizer = *recognizer_;

    TranscriptionResult result;
    std::optional<Language> prompt_language;
    const bool automatic = !data.language || *data.language == Language::Auto;
    if (!automatic) {
        // Forgets earlier detections, so a later automatic call is not held to a language from
        // before this request.
        stabilizer_.reset();
        prompt_language = *data.language;
        if (!cohere_language_code(*data.language)) {
            RZ_WARN(COHERE_LOG_TARGET,
                    "Cohere ONNX does not support {}; falling back to English prompt",
                    language_name(*data.language));
            // Changing prompt_language here, and not just the prompt, makes the result report
            // English as well.
            prompt_language = Language::English;
        }
        result.language_probability = 1.0f;
    }

    std::string running;
    for (const auto& [start, end] : cohere_chunks(samples.size())) {
        const std::span<const float> chunk = std::span(samples).subspan(start, end - start);
        // Detection runs once, on the chunk at sample 0; later chunks reuse its language so that
        // it cannot change midway.
        if (automatic && start == 0) {
            const ResolvedLanguage resolved = RZ_TRY(detect_first_chunk(chunk));
            prompt_language = resolved.language;
            result.language_probability = resolved.confidence;
        }
        const std::vector<std::int64_t> prompt = RZ_TRY(recognizer.prompt_ids(prompt_language));
        const CohereCrossAttention cross = RZ_TRY(recognizer.encode_audio(chunk));
        const std::optional<std::int64_t> eot = recognizer.vocabulary().find("<|endoftext|>");
        if (!eot || recognizer.vocabulary().id_to_token.empty()) {
            return fail(EngineError::transcription("Missing required Cohere token: <|endoftext|>"));
        }
        // The token is looked up under two spellings. With neither present the value stays empty
        // and is passed on that way, unlike the end token, which is required.
        std::optional<std::int64_t> no_speech = recognizer.vocabulary().find("<|nospeech|>");
        if (!no_speech) {
            no_speech = recognizer.vocabulary().find("<|no_speech|>");
        }
        // Each attempt repeats only the decoding; the encoder output and the prompt are computed
        // once per chunk and shared by all temperatures.
        const std::string text = RZ_TRY(chunk_text_with_fallback([&](float temperature) {
            return recognizer.decode_with_temperature(cross, prompt, *eot, no_speech, temperature);
        }));
        // stitch_piece compares the new text with everything kept so far and yields the part to
        // add. An empty piece produces no segment.
        const std::string piece = stitch_piece(running, text);
        if (piece.empty()) {
            continue;
        }
        append_piece(running, piece);
        // The times are the chunk's bounds in seconds, not those of the words: a start at sample
        // 400000 becomes 25.0. Segments of neighbouring chunks can therefore overlap in time.
        result.segments.push_back(TranscriptionSegment{piece, std::nullopt,
                                                       static_cast<float>(start) / 16000.0f,
                                                       static_cast<float>(end) / 16000.0f});
    }
    result.language = prompt_language;
    return result;
}

}  // namespace razuvod::engine
