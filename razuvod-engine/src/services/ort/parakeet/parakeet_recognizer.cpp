/*
 * Turns 16 kHz samples into timed text segments with a CTC model. The samples become mel features,
 * are normalised bin by bin and enter the session together with their frame count. The output
 * matrix is then oriented, its blank class found and its frames timed, and a beam or greedy
 * decoder reads the result. The size of the token table steers both the orientation and the choice
 * of blank, so table and model must belong together.
 */
#include "services/ort/parakeet/parakeet_recognizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "services/ort/common/features.hpp"
#include "services/ort/common/recognizer_common.hpp"
#include "services/ort/parakeet/ctc_decode.hpp"
#include "services/ort/parakeet/log_target.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view LOG_PROBS_OUTPUT = "logprobs";
// Lower bound for a bin's deviation. A bin that is constant over time has deviation 0 and would
// give 0/0; with the floor its values become 0.
constexpr float NORMALISATION_FLOOR = 0.00001f;
// Pauses of at least this long split the frames into speech regions.
constexpr float SILENCE_SECONDS = 0.35f;
// Distance between feature frames in samples: 160 at 16 kHz is 0.01 s. Segment times are right
// only while this equals the step of the feature extraction.
constexpr float FEATURE_SHIFT = 160.0f;

// Bin-major features, each bin brought to zero mean and unit deviation over time.
std::vector<float> normalised_bin_major(const std::vector<float>& features, std::size_t frames) {
    std::vector<float> out(features.size());
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t b = 0; b < MEL_BINS; ++b) {
            // Transposes from frame-major to bin-major. With 80 bins and 3 frames, bin 1 of frame
            // 2 moves from index 161 to index 5, so each bin's time series is contiguous for the
            // pass below.
            out[b * frames + t] = features[t * MEL_BINS + b];
        }
    }
    // Without frames there is no mean to take, as the count below would be a zero divisor.
    if (frames == 0) {
        return out;
    }
    const auto count = static_cast<float>(frames);
    for (std::size_t b = 0; b < MEL_BINS; ++b) {
        const std::span<float> bin = std::span(out).subspan(b * frames, frames);
        float sum = 0.0f;
        for (const float v : bin) {
            sum += v;
        }
        const float mean = sum / count;
        float squares = 0.0f;
        for (const float v : bin) {
            squares += (v - mean) * (v - mean);
        }
        // Population deviation: the squares are divided by the frame count, not by one less, so a
        // single frame gives 0 and falls to the floor.
        const float deviation = std::max(std::sqrt(squares / count), NORMALISATION_FLOOR);
        for (float& v : bin) {
            v = (v - mean) / deviation;
        }
    }
    return out;
}

// Spreads the duration of the input frames over the output frames, which covers a model that
// shortens time. With 800 feature frames, 100 output frames and 16 kHz, one output frame lasts
// 0.01 · 8 = 0.08 s, and 0.35 / 0.08 = 4.375 rounds up to 5 silence frames.
CtcTiming timing_for(std::size_t feature_frames, std::size_t output_frames,
                     std::uint32_t sample_rate) {
    if (output_frames == 0 || feature_frames == 0) {
        // No time per frame can be told; nothing is split.
        return CtcTiming{0.0f, std::numeric_limits<std::size_t>::max()};
    }
    const float frame_seconds =
        (FEATURE_SHIFT / static_cast<float>(sample_rate)) *
        (static_cast<float>(feature_frames) / static_cast<float>(output_frames));
    return CtcTiming{frame_seconds,
                     static_cast<std::size_t>(std::ceil(SILENCE_SECONDS / frame_seconds))};
}

}  // namespace

Result<OrtParakeetCtcRecognizer> OrtParakeetCtcRecognizer::load(const OrtParakeetCtcConfig& config,
                                                                Location where) {
    ort::SessionOptions options;
    options.graph_optimization = ort::GraphOptimization::Basic;
    ort::Session session =
        RZ_TRY(to_error_stack(ort::Session::from_file(config.model_path, options), where));
    TokenTable tokens = RZ_TRY(read_token_table(config.tokens_path, BlankTokenLine::Skip, where));
    return OrtParakeetCtcRecognizer(config.beam_width, config.top_k, std::move(session),
                                    std::move(tokens));
}

Result<std::pair<ort::Tensor, ort::Tensor>> OrtParakeetCtcRecognizer::preprocess_audio(
    std::span<const float> samples, std::uint32_t sample_rate, Location where) {
    // Checked before any feature is computed. It also means that the rate transcribe later divides
    // by in timing_for is never zero.
    if (sample_rate != EXPECTED_SAMPLE_RATE) {
        return std::unexpected(wrong_sample_rate(PARAKEET_LOG_TARGET, sample_rate, where));
    }
    const std::vector<float> features = compute_fbank_kaldi(samples, EXPECTED_SAMPLE_RATE);
    const std::size_t frames = features.size() / MEL_BINS;
    const std::vector<float> signal = normalised_bin_major(features, frames);
    const std::array<std::int64_t, 3> signal_shape{1, static_cast<std::int64_t>(MEL_BINS),
                                                   static_cast<std::int64_t>(frames)};
    const std::array<std::int64_t, 1> length_shape{1};
    const std::array<std::int64_t, 1> length{static_cast<std::int64_t>(frames)};
    ort::Tensor audio_signal =
        RZ_TRY(to_error_stack(ort::Tensor::from_f32(signal, signal_shape), where));
    ort::Tensor length_value =
        RZ_TRY(to_error_stack(ort::Tensor::from_i64(length, length_shape), where));
    return std::pair{std::move(audio_signal), std::move(length_value)};
}

Result<std::vector<TranscriptionSegment>> OrtParakeetCtcRecognizer::transcribe(
    std::span<const float> samples, std::uint32_t sample_rate, Location where) const {
    auto [audio_signal, length] = RZ_TRY(preprocess_audio(samples, sample_rate, where));
    std::vector<ort::Tensor> outputs = RZ_TRY(
        to_error_stack(session_.run({{"audio_signal", audio_signal}, {"length", length}}), where));
    if (outputs.empty()) {
        return std::unexpected(transcription_error("The CTC model gave no output", where));
    }
    const auto& names = session_.output_names();
    const auto named = std::find(names.begin(), names.end(), LOG_PROBS_OUTPUT);
    // Prefers the output by name and falls back to the first one. The index found among the names
    // is used on the values, so both lists must have the same order.
    const ort::Tensor& output = named == names.end()
                                    ? outputs.front()
                                    : outputs[static_cast<std::size_t>(named - names.begin())];
    const std::span<const float> values = RZ_TRY(to_error_stack(output.f32_values(), where));
    const auto& shape = output.shape();
    if (shape.size() != 3 || shape[0] < 1) {
        return std::unexpected(transcription_error(
            fmt::format("The CTC output must have the shape [B ≥ 1, D1, D2] (got {} dimensions)",
                        shape.size()),
            where));
    }
    const auto d1 = static_cast<std::size_t>(shape[1]);
    const auto d2 = static_cast<std::size_t>(shape[2]);
    const std::size_t vocabulary = tokens_.size();
    // Only the first batch item is decoded. With shape [1, 100, 1025] and a table of 1024 tokens,
    // the first 102500 values are read as 100 frames of 1025 classes, the extra class being a
    // candidate for the blank.
    const CtcLogProbs log_probs = orient_log_probs(values.first(d1 * d2), d1, d2, vocabulary);
    const std::size_t blank = ctc_blank_id(log_probs, vocabulary);

    // The frame count is read back from the input tensor, since timing needs the frames before the
    // model as well as those after it.
    const std::span<const std::int64_t> feature_frames =
        RZ_TRY(to_error_stack(length.i64_values(), where));
    const CtcTiming timing =
        timing_for(static_cast<std::size_t>(feature_frames[0]), log_probs.frames, sample_rate);
    // The beam width alone selects the decoder; a configured top_k has no effect without it.
    if (beam_width_) {
        return ctc_decode_beam(log_probs, blank, timing, *beam_width_,
                               top_k_.value_or(DEFAULT_CTC_TOP_K), tokens_);
    }
    return ctc_decode_greedy(log_probs, blank, timing, tokens_);
}

}  // namespace razuvod::engine
