/*
 * Turns a WhisperError into text in two forms: a readable sentence and a debug record on one line.
 * Both writers append to the caller's string and leave what it already holds. The sentence uses
 * the result code or the detail just for the kinds that carry one, while the debug record shows
 * both fields whatever the kind. A new Kind needs a case in both switches here.
 */
#include "services/whisper/whisper_error.hpp"

#include <fmt/format.h>

namespace razuvod::engine {

std::string_view whisper_error_kind_name(WhisperError::Kind kind) {
    using Kind = WhisperError::Kind;
    // Without a default case a compiler can warn about a Kind that has no name here; a value
    // outside the enum falls through to "Unknown".
    switch (kind) {
        case Kind::InitFailed:
            return "InitFailed";
        case Kind::StateInitFailed:
            return "StateInitFailed";
        case Kind::NulInText:
            return "NulInText";
        case Kind::NoSamples:
            return "NoSamples";
        case Kind::TooManySamples:
            return "TooManySamples";
        case Kind::SpectrogramFailed:
            return "SpectrogramFailed";
        case Kind::LanguageDetectionFailed:
            return "LanguageDetectionFailed";
        case Kind::DecodingFailed:
            return "DecodingFailed";
        case Kind::InvalidUtf8:
            return "InvalidUtf8";
        case Kind::MissingText:
            return "MissingText";
    }
    return "Unknown";
}

void WhisperError::write_text(std::string& out) const {
    using Kind = WhisperError::Kind;
    switch (kind_) {
        case Kind::InitFailed:
            out += fmt::format("whisper.cpp could not load the model {}", detail_);
            return;
        case Kind::StateInitFailed:
            out += "whisper.cpp could not create a decoding state";
            return;
        case Kind::NulInText:
            // The offset arrives as decimal text in detail_: a path "ab", NUL, "c" gives "2",
            // counted from 0.
            out += fmt::format("text for whisper.cpp holds a NUL character at byte {}", detail_);
            return;
        case Kind::NoSamples:
            out += "no audio samples to transcribe";
            return;
        case Kind::TooManySamples:
            out += "too many audio samples for whisper.cpp";
            return;
        case Kind::SpectrogramFailed:
            out += fmt::format("whisper.cpp could not compute the spectrogram (code {})", code_);
            return;
        case Kind::LanguageDetectionFailed:
            out += fmt::format("whisper.cpp language detection failed (code {})", code_);
            return;
        case Kind::DecodingFailed:
            out += fmt::format("whisper.cpp decoding failed (code {})", code_);
            return;
        case Kind::InvalidUtf8:
            out += "whisper.cpp returned text that is not valid UTF-8";
            return;
        case Kind::MissingText:
            out += "whisper.cpp returned no text";
            return;
    }
}

// Fields the kind does not use still appear, with the constructor's defaults: code 0 and an empty
// detail.
void WhisperError::write_debug(std::string& out) const {
    out += "WhisperError { kind: ";
    out += whisper_error_kind_name(kind_);
    out += ", code: ";
    out += std::to_string(code_);
    out += ", detail: ";
    write_quoted(out, detail_);
    out += " }";
}

}  // namespace razuvod::engine
