#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

// A failure reported by whisper.cpp, or of the data handed to it.
class WhisperError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t {
        // No context came back for the model file (missing, unreadable or not a model).
        InitFailed,
        // No decoding state could be created for the context.
        StateInitFailed,
        // A text handed to whisper.cpp holds a NUL character (detail: its byte offset).
        NulInText,
        // The audio to transcribe has no samples.
        NoSamples,
        // More samples than whisper.cpp can take in one call.
        TooManySamples,
        // whisper_pcm_to_mel_with_state failed (code: its result).
        SpectrogramFailed,
        // whisper_lang_auto_detect_with_state failed (code: its result).
        LanguageDetectionFailed,
        // whisper_full_with_state failed (code: its result).
        DecodingFailed,
        // A segment text is not valid UTF-8.
        InvalidUtf8,
        // whisper.cpp gave no text for a segment or a token.
        MissingText,
    };

    explicit WhisperError(Kind kind, int code = 0, std::string detail = {})
        : kind_(kind), code_(code), detail_(std::move(detail)) {}

    Kind kind() const noexcept { return kind_; }
    // whisper.cpp's result code, for the kinds that carry one.
    int code() const noexcept { return code_; }
    // The model path, or the offset of a NUL character.
    const std::string& detail() const noexcept { return detail_; }

    void write_text(std::string& out) const override;
    // WhisperError { kind: DecodingFailed, code: -6, detail: "" }
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
    int code_;
    std::string detail_;
};

std::string_view whisper_error_kind_name(WhisperError::Kind kind);

}  // namespace razuvod::engine
