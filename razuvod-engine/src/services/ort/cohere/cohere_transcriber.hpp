#pragma once

#include <optional>

#include "services/ort/cohere/cohere_config.hpp"
#include "services/ort/cohere/cohere_recognizer.hpp"
#include "services/ort/cohere/language_stabilizer.hpp"
#include "services/transcriber.hpp"

namespace razuvod::engine {

// The Transcriber back-end of the encoder-decoder model: 30 s chunks with 5 s of overlap, each
// decoded with temperature fallback and stitched without repeating the overlap; one segment
// per chunk that adds text. Without a requested language, the first chunk's detected language
// is stabilised across calls. Reports Loading and Ready around a load, Transcribing when a
// transcription starts and Finished after an unload; failures are only returned.
class OrtCohereTranscriber final : public Transcriber {
  public:
    // Reads nothing.
    explicit OrtCohereTranscriber(OrtCohereConfig config) : config_(std::move(config)) {}

    Result<void> set_event_listener(EventListener listener) override;
    // Replaces a loaded model only once the new one is complete.
    Result<void> load() override;
    Result<TranscriptionResult> transcribe(TranscribeData data) override;
    // Also forgets the stabilised language.
    Result<void> unload() override;

    bool is_loaded() const noexcept { return recognizer_.has_value(); }
    const LanguageStabilizer::State& stabilization() const noexcept { return stabilizer_.state(); }

  private:
    // The language detected on the first chunk and resolved through the stabiliser.
    Result<ResolvedLanguage> detect_first_chunk(std::span<const float> chunk);

    OrtCohereConfig config_;
    std::optional<OrtCohereRecognizer> recognizer_;
    EventListener event_listener_;
    LanguageStabilizer stabilizer_;
};

}  // namespace razuvod::engine
