#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/session.hpp"
#include "ort/tensor.hpp"
#include "services/ort/common/token_table.hpp"
#include "services/transcription.hpp"
#include "transcript_data/ort/common/ort_config.hpp"

namespace razuvod::engine {

// The beam search's candidates per frame when the configuration names none.
inline constexpr std::size_t DEFAULT_CTC_TOP_K = 60;

// A loaded CTC model with its token table (V entries; class ids of V or more have no text).
class OrtParakeetCtcRecognizer {
  public:
    // The session (basic graph optimisation), then the token table without blank lines.
    static Result<OrtParakeetCtcRecognizer> load(const OrtParakeetCtcConfig& config,
                                                 Location where = std::source_location::current());

    // "audio_signal" f32 [1, 80, T] (Kaldi-style features, bin-major, each bin normalised over
    // time) and "length" i64 [1] holding T. Audio at another rate than 16 kHz is refused.
    static Result<std::pair<ort::Tensor, ort::Tensor>> preprocess_audio(
        std::span<const float> samples, std::uint32_t sample_rate,
        Location where = std::source_location::current());

    // Runs the model on mono samples and decodes its log-probabilities into timed segments:
    // by speech region with the prefix beam search when a beam width is set, greedily
    // otherwise.
    Result<std::vector<TranscriptionSegment>> transcribe(
        std::span<const float> samples, std::uint32_t sample_rate,
        Location where = std::source_location::current()) const;

    const TokenTable& tokens() const noexcept { return tokens_; }

  private:
    OrtParakeetCtcRecognizer(std::optional<std::size_t> beam_width,
                             std::optional<std::size_t> top_k, ort::Session session,
                             TokenTable tokens)
        : beam_width_(beam_width),
          top_k_(top_k),
          session_(std::move(session)),
          tokens_(std::move(tokens)) {}

    std::optional<std::size_t> beam_width_;
    std::optional<std::size_t> top_k_;
    ort::Session session_;
    TokenTable tokens_;
};

}  // namespace razuvod::engine
