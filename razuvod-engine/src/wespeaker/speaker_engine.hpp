#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <source_location>
#include <span>
#include <vector>

#include "error_stack/result.hpp"
#include "wespeaker/feature_pipeline.hpp"
#include "wespeaker/model_type.hpp"
#include "wespeaker/onnx_speaker_model.hpp"
#include "wespeaker/wespeaker_error.hpp"

namespace razuvod::engine {

// Turns a clip of 16 kHz mono speech into a speaker embedding: 80-bin log-mel features cut
// into non-overlapping windows of the model's length (a short clip is tiled, a last partial
// window is completed from the clip's start), each window mean-normalised and run through the
// network, and the window embeddings averaged.
//
// Move-only; one call at a time (get_embedding uses the engine's feature pipeline).
class SpeakerEngine {
  public:
    // Loads the model file of the type (built in, or from the data directory) and builds the
    // feature pipeline. A missing file or a model that cannot be loaded is an error.
    static Result<SpeakerEngine> from_type(WeSpeakerModelType type,
                                           Location where = std::source_location::current());

    // The average of the window embeddings, embedding_size() values, not normalised; zeros
    // for fewer than 400 samples. The first failing window ends the call with its error.
    std::expected<std::vector<float>, wespeaker::Error> get_embedding(
        std::span<const float> samples);

    // Appends the clip's feature windows to chunks, each exactly as long as a model window.
    void extract_feature(std::span<const float> samples, std::vector<SpeakerWindow>& chunks);

    // Subtracts from each of the first dim values of every frame its mean over the frames.
    static void apply_mean(std::vector<FeatureFrame>& frames, std::size_t dim);

    std::int32_t sample_rate() const noexcept { return sample_rate_; }
    std::size_t embedding_size() const noexcept { return embedding_size_; }
    std::int32_t per_chunk_samples() const noexcept { return per_chunk_samples_; }
    // Feature frames per window.
    std::size_t frames_per_window() const noexcept;

  private:
    SpeakerEngine(WeSpeakerOnnxSpeakerModel model, WeSpeakerModelType type);

    WeSpeakerOnnxSpeakerModel model_;
    // Held by pointer: the pipeline's lock and queue do not move, the engine does.
    std::unique_ptr<FeaturePipeline> feature_pipeline_;
    std::int32_t sample_rate_ = 16000;
    std::size_t embedding_size_;
    std::int32_t per_chunk_samples_;
};

}  // namespace razuvod::engine
