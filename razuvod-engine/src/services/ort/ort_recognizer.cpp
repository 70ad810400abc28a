/*
 * Turns mono samples into text with a transducer made of three ONNX sessions. Loading opens the
 * sessions and the token table; transcribing computes features, runs the encoder once over all of
 * them and then starts a greedy search. The search calls back for scores with a frame number and a
 * token context, and each such call cuts out one encoder frame and runs the decoder and then the
 * joiner. Failures travel up as results, and the first one ends the work.
 */
#include "services/ort/ort_recognizer.hpp"

#include <array>
#include <vector>

#include <fmt/core.h>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "services/ort/common/features.hpp"
#include "services/ort/common/recognizer_common.hpp"
#include "services/ort/log_target.hpp"
#include "services/ort/transducer_search.hpp"

namespace razuvod::engine {
namespace {

Result<ort::Session> open_session(const std::string& path, Location where) {
    return to_error_stack(ort::Session::from_file(path), where);
}

// The first output of a run; a run without outputs is refused.
Result<ort::Tensor> first_output(ort::OrtResult<std::vector<ort::Tensor>> outputs,
                                 std::string_view model,
                                 Location where = std::source_location::current()) {
    // A failed run returns from here with its own error, so the check below only meets runs that
    // succeeded.
    auto taken = RZ_TRY(to_error_stack(std::move(outputs), where));
    if (taken.empty()) {
        return std::unexpected(
            transcription_error(fmt::format("The {} model gave no output", model), where));
    }
    return std::move(taken.front());
}

}  // namespace

Result<OrtRecognizer> OrtRecognizer::load(const OrtReasonSpeechConfig& config, Location where) {
    ort::Session encoder = RZ_TRY(open_session(config.encoder, where));
    ort::Session decoder = RZ_TRY(open_session(config.decoder, where));
    ort::Session joiner = RZ_TRY(open_session(config.joiner, where));
    // Blank lines must keep their place here, because the search looks tokens up by the ids the
    // model produces.
    TokenTable tokens = RZ_TRY(read_token_table(config.tokens, BlankTokenLine::EmptyToken, where));
    return OrtRecognizer(std::move(encoder), std::move(decoder), std::move(joiner),
                         std::move(tokens));
}

Result<std::pair<ort::Tensor, ort::Tensor>> OrtRecognizer::preprocess_audio(
    std::span<const float> samples, Location where) {
    // The features are always computed as if at 16 kHz. The real rate is not known here, so
    // transcribe has to check it.
    const std::vector<float> features = compute_fbank(samples, EXPECTED_SAMPLE_RATE);
    // For example, 7840 values make T = 98, so "x" has the shape [1, 98, 80] and "x_lens" holds
    // 98.
    const auto frames = static_cast<std::int64_t>(features.size() / MEL_BINS);
    const std::array<std::int64_t, 3> x_shape{1, frames, static_cast<std::int64_t>(MEL_BINS)};
    const std::array<std::int64_t, 1> lens_shape{1};
    const std::array<std::int64_t, 1> lens{frames};
    ort::Tensor x = RZ_TRY(to_error_stack(
        ort::Tensor::from_f32(
            std::span(features).first(static_cast<std::size_t>(frames) * MEL_BINS), x_shape),
        where));
    ort::Tensor x_lens = RZ_TRY(to_error_stack(ort::Tensor::from_i64(lens, lens_shape), where));
    return std::pair{std::move(x), std::move(x_lens)};
}

Result<ort::Tensor> OrtRecognizer::encoder_frame_to_value(const ort::Tensor& encoder_out,
                                                          std::size_t t, Location where) {
    // This is a view into the encoder output, so that tensor must stay alive until the frame has
    // been copied.
    const std::span<const float> values = RZ_TRY(to_error_stack(encoder_out.f32_values(), where));
    const auto& shape = encoder_out.shape();
    if (shape.size() != 3) {
        return std::unexpected(transcription_error(
            fmt::format("The encoder output has {} dimensions, not 3", shape.size()), where));
    }
    const auto batch = static_cast<std::size_t>(shape[0]);
    const auto frames = static_cast<std::size_t>(shape[1]);
    const auto width = static_cast<std::size_t>(shape[2]);
    // Checked before any slicing, since a subspan that starts beyond the data is undefined
    // behaviour.
    if (t >= frames) {
        return std::unexpected(transcription_error(
            fmt::format("Encoder frame {} is beyond the {} frames of the output", t, frames),
            where));
    }
    // The frame's rows from all batch entries are joined, so it is their total that must be 512:
    // batch 1 of width 512 passes, and so does batch 2 of width 256.
    if (batch * width != static_cast<std::size_t>(TRANSDUCER_ENCODER_WIDTH)) {
        return std::unexpected(transcription_error(
            fmt::format("Encoder frames must hold {} values (batch {} of width {})",
                        TRANSDUCER_ENCODER_WIDTH, batch, width),
            where));
    }
    std::vector<float> frame;
    frame.reserve(batch * width);
    for (std::size_t b = 0; b < batch; ++b) {
        // The data is laid out batch by batch, then frame by frame. With batch 1 and width 512,
        // frame 3 starts at value 1536.
        const auto row = values.subspan((b * frames + t) * width, width);
        frame.insert(frame.end(), row.begin(), row.end());
    }
    const std::array<std::int64_t, 2> shape_out{1, TRANSDUCER_ENCODER_WIDTH};
    return to_error_stack(ort::Tensor::from_f32(frame, shape_out), where);
}

Result<std::vector<float>> OrtRecognizer::joiner_scores(
    const ort::Tensor& encoder_out, std::size_t frame,
    const std::array<std::int64_t, 2>& context) const {
    // No location is passed on in this method, so errors point at the step that failed; transcribe
    // adds its own caller to them afterwards.
    ort::Tensor encoder_frame = RZ_TRY(encoder_frame_to_value(encoder_out, frame));
    const std::array<std::int64_t, 2> y_shape{1, 2};
    ort::Tensor y = RZ_TRY(to_error_stack(ort::Tensor::from_i64(context, y_shape)));
    // The decoder runs again on every call, even when the context has not changed, as nothing is
    // cached between calls.
    ort::Tensor decoder_out = RZ_TRY(first_output(decoder_.run({{"y", y}}), "decoder"));
    ort::Tensor logits = RZ_TRY(first_output(
        joiner_.run({{"encoder_out", encoder_frame}, {"decoder_out", decoder_out}}), "joiner"));
    const std::span<const float> values = RZ_TRY(to_error_stack(logits.f32_values()));
    const auto& shape = logits.shape();
    if (shape.size() != 2) {
        return std::unexpected(transcription_error(
            fmt::format("The joiner output has {} dimensions, not 2", shape.size())));
    }
    // Only the first row is used, one score per token id. A batch dimension of 0 gives an empty
    // vector instead of reading a row that does not exist.
    const auto row = values.first(shape[0] > 0 ? static_cast<std::size_t>(shape[1]) : 0);
    // The scores are copied because the view ends with the logits tensor, which is local to this
    // call.
    return std::vector<float>(row.begin(), row.end());
}

Result<std::string> OrtRecognizer::transcribe(std::span<const float> samples,
                                              std::uint32_t sample_rate, Location where) const {
    auto [x, x_lens] = RZ_TRY(preprocess_audio(samples, where));
    // Must stay ahead of the encoder run: the features above were made on the assumption of 16 kHz
    // and mean nothing at another rate.
    if (sample_rate != EXPECTED_SAMPLE_RATE) {
        return std::unexpected(wrong_sample_rate(ORT_TRANSCRIBE_LOG_TARGET, sample_rate, where));
    }
    ort::Tensor encoder_out =
        RZ_TRY(first_output(encoder_.run({{"x", x}, {"x_lens", x_lens}}), "encoder", where));
    const auto& shape = encoder_out.shape();
    if (shape.size() != 3) {
        return std::unexpected(transcription_error(
            fmt::format("The encoder output has {} dimensions, not 3", shape.size()), where));
    }
    // The search walks the encoder's own frame count, not the T of the input, since an encoder may
    // shorten the time axis.
    const auto frames = static_cast<std::size_t>(shape[1]);
    return add_caller(transducer_greedy_search(
                          frames,
                          [&](std::size_t frame, const TransducerContext& context) {
                              // The encoder output is captured by reference, so the scorer must
                              // not be used after this method returns.
                              return joiner_scores(encoder_out, frame, context);
                          },
                          tokens_),
                      where);
}

}  // namespace razuvod::engine
