/*
 * Computes one averaged embedding for a clip of samples. The samples pass through the feature
 * pipeline, which extract_feature drains into windows of equal length; apply_mean then centres a
 * window in place before the network sees it, and the results are summed and divided by the window
 * count. The pipeline is state kept between calls: it is reset on construction and again after a
 * clip is drained, so that no frames carry over into the next clip.
 */
#include "wespeaker/speaker_engine.hpp"

#include <algorithm>
#include <utility>

#include "error_stack/intake.hpp"
#include "ort/embedded_model.hpp"

namespace razuvod::engine {

SpeakerEngine::SpeakerEngine(WeSpeakerOnnxSpeakerModel model, WeSpeakerModelType type)
    : model_(std::move(model)),
      feature_pipeline_(std::make_unique<FeaturePipeline>()),
      embedding_size_(wespeaker_embedding_size(type)),
      per_chunk_samples_(wespeaker_window_samples(type)) {
    feature_pipeline_->reset();
}

Result<SpeakerEngine> SpeakerEngine::from_type(WeSpeakerModelType type, Location where) {
    const ort::ModelBytes bytes =
        RZ_TRY(ort::embedded_model(wespeaker_model_file_name(type), where));
    auto model = WeSpeakerOnnxSpeakerModel::new_from_memory(bytes.bytes());
    if (!model) {
        // The model's own error is wrapped with the caller's location, so the report points at
        // whoever asked for the engine.
        return std::unexpected(to_error_stack(std::move(model).error(), where));
    }
    return SpeakerEngine(*std::move(model), type);
}

std::size_t SpeakerEngine::frames_per_window() const noexcept {
    // k is the number of samples per millisecond, 16 at 16000 Hz, so a frame spans 400 samples and
    // starts 160 after the one before. A window of 48000 samples gives (48000 − 400) / 160 + 1 =
    // 298 frames, the division rounding down.
    const std::int32_t k = sample_rate_ / 1000;
    return static_cast<std::size_t>((per_chunk_samples_ - 25 * k) / (10 * k) + 1);
}

void SpeakerEngine::extract_feature(std::span<const float> samples,
                                    std::vector<SpeakerWindow>& chunks) {
    FeaturePipeline& pipeline = *feature_pipeline_;
    pipeline.accept_waveform(samples);

    const std::size_t t = frames_per_window();
    // The caller's list may already hold windows of another clip, so this marks where the present
    // clip begins.
    const std::size_t first_new = chunks.size();
    // Rounding up leaves room for a partial last window: 700 frames at 298 per window reserve 3
    // places.
    chunks.reserve(chunks.size() + (pipeline.frame_count() + t - 1) / t);
    while (pipeline.queued_frame_count() >= t) {
        SpeakerWindow window;
        pipeline.read(t, window);
        chunks.push_back(std::move(window));
    }

    // The loop above leaves fewer than t frames, so t − r is at least 1 and no more than the first
    // window can supply.
    const std::size_t r = pipeline.queued_frame_count();
    if (r > 0) {
        SpeakerWindow window;
        pipeline.read(r, window);
        if (chunks.size() > first_new) {
            // The clip's beginning pads its end.
            const SpeakerWindow& first = chunks[first_new];
            window.insert(window.end(), first.begin(),
                          first.begin() + static_cast<std::ptrdiff_t>(t - r));
        } else {
            // Shorter than one window: tile the clip from its start until the window is full.
            const std::size_t repeats = t / r;
            window.reserve(t);
            for (std::size_t i = 1; i < repeats; ++i) {
                for (std::size_t j = 0; j < r; ++j) {
                    window.push_back(window[j]);
                }
            }
            const std::size_t rest = t - window.size();
            for (std::size_t j = 0; j < rest; ++j) {
                window.push_back(window[j]);
            }
        }
        chunks.push_back(std::move(window));
    }
    pipeline.reset();
}

// The means are complete before anything is subtracted. A column holding 1 and 3 has mean 2 and
// becomes −1 and 1. Frames must hold at least dim values, as the indexing is unchecked.
void SpeakerEngine::apply_mean(std::vector<FeatureFrame>& frames, std::size_t dim) {
    if (dim == 0 || frames.empty()) {
        return;
    }
    std::vector<float> mean(dim, 0.0f);
    for (const FeatureFrame& frame : frames) {
        for (std::size_t j = 0; j < dim; ++j) {
            mean[j] += frame[j];
        }
    }
    const auto count = static_cast<float>(frames.size());
    for (float& value : mean) {
        value /= count;
    }
    for (FeatureFrame& frame : frames) {
        for (std::size_t j = 0; j < dim; ++j) {
            frame[j] -= mean[j];
        }
    }
}

std::expected<std::vector<float>, wespeaker::Error> SpeakerEngine::get_embedding(
    std::span<const float> samples) {
    std::vector<float> sum(embedding_size_, 0.0f);
    std::vector<SpeakerWindow> windows;
    extract_feature(samples, windows);
    for (SpeakerWindow& window : windows) {
        apply_mean(window, window.front().size());
        // The window goes in as a batch of its own, so only the first returned embedding is used.
        const std::vector<std::vector<float>> embeddings =
            RZ_TRY(model_.extract_embedding(std::span<const SpeakerWindow>(&window, 1)));
        if (embeddings.empty()) {
            return std::unexpected(wespeaker::Error::shape("the model returned no embedding"));
        }
        const std::vector<float>& embedding = embeddings.front();
        // An output shorter than the expected size leaves the remaining sums untouched, and
        // surplus values are ignored.
        const std::size_t n = std::min(embedding.size(), embedding_size_);
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] += embedding[i];
        }
    }
    // Dividing by a count of zero would turn the zeros into NaN.
    if (!windows.empty()) {
        const auto count = static_cast<float>(windows.size());
        for (float& value : sum) {
            value /= count;
        }
    }
    return sum;
}

}  // namespace razuvod::engine
