#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/session.hpp"
#include "ort/tensor.hpp"
#include "services/ort/common/token_table.hpp"
#include "transcript_data/ort/common/ort_config.hpp"

namespace razuvod::engine {

// Values per encoder frame the joiner takes.
inline constexpr std::int64_t TRANSDUCER_ENCODER_WIDTH = 512;

// A loaded transducer model: encoder, decoder (prediction network) and joiner sessions with
// the token table. Token id 0 is the blank.
class OrtRecognizer {
  public:
    // The three sessions (default options), then the token table; the first failure is
    // returned.
    static Result<OrtRecognizer> load(const OrtReasonSpeechConfig& config,
                                      Location where = std::source_location::current());

    // The encoder inputs: "x" f32 [1, T, 80] with the features of compute_fbank at 16 kHz and
    // "x_lens" i64 [1] holding T.
    static Result<std::pair<ort::Tensor, ort::Tensor>> preprocess_audio(
        std::span<const float> samples, Location where = std::source_location::current());

    // Encoder frame t of a [B, T', D] output as an f32 tensor [1, 512]. An output of another
    // rank, a frame beyond T' or frames that do not hold 512 values are refused.
    static Result<ort::Tensor> encoder_frame_to_value(
        const ort::Tensor& encoder_out, std::size_t t,
        Location where = std::source_location::current());

    // The recognised text of mono samples (greedy search). Audio at another rate than 16 kHz is
    // refused before any model runs.
    Result<std::string> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                   Location where = std::source_location::current()) const;

    const TokenTable& tokens() const noexcept { return tokens_; }

  private:
    OrtRecognizer(ort::Session encoder, ort::Session decoder, ort::Session joiner,
                  TokenTable tokens)
        : encoder_(std::move(encoder)),
          decoder_(std::move(decoder)),
          joiner_(std::move(joiner)),
          tokens_(std::move(tokens)) {}

    Result<std::vector<float>> joiner_scores(const ort::Tensor& encoder_out, std::size_t frame,
                                             const std::array<std::int64_t, 2>& context) const;

    ort::Session encoder_;
    ort::Session decoder_;
    ort::Session joiner_;
    TokenTable tokens_;
};

}  // namespace razuvod::engine
