#pragma once

#include <optional>

#include "services/ort/parakeet/parakeet_recognizer.hpp"
#include "services/transcriber.hpp"
#include "transcript_data/ort/common/ort_config.hpp"

namespace razuvod::engine {

// The Transcriber back-end of a CTC model: one timed segment per speech region. Reports
// Loading and Ready around a load, Transcribing when a transcription starts and Finished after
// an unload; failures are only returned.
class OrtParakeetTranscriber final : public Transcriber {
  public:
    // Reads nothing.
    explicit OrtParakeetTranscriber(OrtParakeetCtcConfig config) : config_(std::move(config)) {}

    Result<void> set_event_listener(EventListener listener) override;
    // Replaces a loaded model only once the new one is complete.
    Result<void> load() override;
    Result<TranscriptionResult> transcribe(TranscribeData data) override;
    Result<void> unload() override;

    bool is_loaded() const noexcept { return recognizer_.has_value(); }

  private:
    OrtParakeetCtcConfig config_;
    std::optional<OrtParakeetCtcRecognizer> recognizer_;
    EventListener event_listener_;
};

}  // namespace razuvod::engine
