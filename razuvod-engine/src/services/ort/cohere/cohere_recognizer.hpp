#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/session.hpp"
#include "ort/tensor.hpp"
#include "services/ort/cohere/cohere_config.hpp"
#include "services/ort/cohere/cohere_decode.hpp"
#include "services/ort/cohere/cohere_vocabulary.hpp"

namespace razuvod::engine {

// The encoder's cross-attention keys and values of one chunk, passed to every decoder run.
struct CohereCrossAttention {
    ort::Tensor keys;
    ort::Tensor values;
};

// The self-attention caches: [layers, batch, heads, positions, head size].
inline constexpr std::int64_t COHERE_CACHE_SHAPE[] = {8, 1, 8, 1024, 128};

// The loaded encoder-decoder model: encoder and decoder sessions (graph optimisation level 3)
// with the vocabulary. Immutable once built; each decode allocates its own caches.
class OrtCohereRecognizer {
  public:
    // The encoder session, the decoder session, then the tokens file; the first failure is
    // returned.
    static Result<OrtCohereRecognizer> load(const OrtCohereConfig& config,
                                            Location where = std::source_location::current());

    const CohereVocabulary& vocabulary() const noexcept { return vocabulary_; }

    Result<std::vector<std::int64_t>> prompt_ids(
        std::optional<Language> language, Location where = std::source_location::current()) const {
        return vocabulary_.prompt_ids(language, where);
    }
    Result<std::vector<std::int64_t>> detection_prompt_ids(
        Location where = std::source_location::current()) const {
        return vocabulary_.detection_prompt_ids(where);
    }
    Result<std::int64_t> language_id_for(std::string_view code,
                                         Location where = std::source_location::current()) const {
        return vocabulary_.language_id_for(code, where);
    }

    // Runs the encoder on 16 kHz mono samples ("audio" f32 [1, N]).
    Result<CohereCrossAttention> encode_audio(
        std::span<const float> samples, Location where = std::source_location::current()) const;

    // Two zero-filled caches (keys, values).
    static Result<std::pair<ort::Tensor, ort::Tensor>> empty_kv_cache(
        Location where = std::source_location::current());

    // One decoder run on the prompt from empty caches: the logits of its last position.
    Result<std::vector<float>> first_step_logits(
        const CohereCrossAttention& cross, std::span<const std::int64_t> prompt,
        Location where = std::source_location::current()) const;

    // Decodes one chunk at one temperature.
    Result<CohereDecodeResult> decode_with_temperature(
        const CohereCrossAttention& cross, std::span<const std::int64_t> prompt,
        std::int64_t eot_id, std::optional<std::int64_t> no_speech_id, float temperature,
        Location where = std::source_location::current()) const;

  private:
    OrtCohereRecognizer(ort::Session encoder, ort::Session decoder, CohereVocabulary vocabulary)
        : encoder_(std::move(encoder)),
          decoder_(std::move(decoder)),
          vocabulary_(std::move(vocabulary)) {}

    // The decoder run that feeds `tokens` at `offset`; replaces the caches by the new ones and
    // returns the last position's logits.
    Result<std::vector<float>> run_decoder(const CohereCrossAttention& cross,
                                           std::span<const std::int64_t> tokens,
                                           std::int64_t offset,
                                           std::pair<ort::Tensor, ort::Tensor>& caches) const;

    ort::Session encoder_;
    ort::Session decoder_;
    CohereVocabulary vocabulary_;
};

}  // namespace razuvod::engine
