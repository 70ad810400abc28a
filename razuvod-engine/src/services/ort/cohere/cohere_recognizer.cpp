/*
 * Runs a two-part speech model: the encoder turns a chunk of audio into cross-attention tensors,
 * and the decoder turns those plus tokens into logits. Loading yields both sessions and the
 * vocabulary together or an error. encode_audio comes first, and its result can serve several
 * decodes of the same chunk. Within one decode, the state is a pair of self-attention caches that
 * run_decoder reads and then replaces, so its calls must follow token order and share one pair.
 * first_step_logits makes a single such run, while decode_with_temperature hands run_decoder as a
 * callback to decode_with_steps.
 */
#include "services/ort/cohere/cohere_recognizer.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "services/ort/common/recognizer_common.hpp"

namespace razuvod::engine {
namespace {

Result<ort::Session> open_layout_optimized_session(const std::string& path, Location where) {
    ort::SessionOptions options;
    options.graph_optimization = ort::GraphOptimization::Layout;  // level 3
    return to_error_stack(ort::Session::from_file(path, options), where);
}

Result<std::string> read_text(const std::string& path, Location where) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // The OS error is read straight after the failed open, before another call can overwrite
        // it.
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

Result<OrtCohereRecognizer> OrtCohereRecognizer::load(const OrtCohereConfig& config,
                                                      Location where) {
    ort::Session encoder = RZ_TRY(open_layout_optimized_session(config.encoder_path, where));
    ort::Session decoder = RZ_TRY(open_layout_optimized_session(config.decoder_path, where));
    const std::string tokens = RZ_TRY(read_text(config.tokens_path, where));
    // The object is built only after all three reads succeeded, so a recognizer with one session
    // missing cannot exist.
    return OrtCohereRecognizer(std::move(encoder), std::move(decoder),
                               CohereVocabulary::parse(tokens));
}

Result<CohereCrossAttention> OrtCohereRecognizer::encode_audio(std::span<const float> samples,
                                                               Location where) const {
    // The model takes a batch, here of one: 30 s at 16 kHz gives the shape [1, 480000].
    const std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(samples.size())};
    ort::Tensor audio = RZ_TRY(to_error_stack(ort::Tensor::from_f32(samples, shape), where));
    std::vector<ort::Tensor> outputs =
        RZ_TRY(to_error_stack(encoder_.run({{"audio", audio}}), where));
    // Outputs are taken by position, keys first and values second; the two checks are separate so
    // that the error names the one that is absent.
    if (outputs.empty()) {
        return std::unexpected(transcription_error("Missing cross_k", where));
    }
    if (outputs.size() < 2) {
        return std::unexpected(transcription_error("Missing cross_v", where));
    }
    return CohereCrossAttention{std::move(outputs[0]), std::move(outputs[1])};
}

Result<std::pair<ort::Tensor, ort::Tensor>> OrtCohereRecognizer::empty_kv_cache(Location where) {
    // The element count must match the shape: 8 * 1 * 8 * 1024 * 128 = 8388608 floats for each of
    // the two tensors.
    std::size_t count = 1;
    for (const std::int64_t d : COHERE_CACHE_SHAPE) {
        count *= static_cast<std::size_t>(d);
    }
    const std::vector<float> zeros(count, 0.0f);
    ort::Tensor keys =
        RZ_TRY(to_error_stack(ort::Tensor::from_f32(zeros, COHERE_CACHE_SHAPE), where));
    ort::Tensor values =
        RZ_TRY(to_error_stack(ort::Tensor::from_f32(zeros, COHERE_CACHE_SHAPE), where));
    return std::pair{std::move(keys), std::move(values)};
}

// Takes no location of its own; the public methods that call it attach theirs through add_caller.
// An error at any point leaves the caller's caches as they were, because they are assigned only at
// the end.
Result<std::vector<float>> OrtCohereRecognizer::run_decoder(
    const CohereCrossAttention& cross, std::span<const std::int64_t> tokens, std::int64_t offset,
    std::pair<ort::Tensor, ort::Tensor>& caches) const {
    // One batch row with all the tokens of this step; the offset travels as a separate one-element
    // tensor.
    const std::array<std::int64_t, 2> tokens_shape{1, static_cast<std::int64_t>(tokens.size())};
    const std::array<std::int64_t, 1> offset_shape{1};
    const std::array<std::int64_t, 1> offset_value{offset};
    ort::Tensor fed = RZ_TRY(to_error_stack(ort::Tensor::from_i64(tokens, tokens_shape)));
    ort::Tensor position =
        RZ_TRY(to_error_stack(ort::Tensor::from_i64(offset_value, offset_shape)));
    std::vector<ort::Tensor> outputs = RZ_TRY(to_error_stack(decoder_.run({
        {"tokens", fed},
        {"in_n_layer_self_k_cache", caches.first},
        {"in_n_layer_self_v_cache", caches.second},
        {"n_layer_cross_k", cross.keys},
        {"n_layer_cross_v", cross.values},
        {"offset", position},
    })));
    // The expected order is logits, new self-attention keys, new self-attention values; each check
    // reports the first one lacking.
    if (outputs.empty()) {
        return std::unexpected(transcription_error("Missing logits"));
    }
    if (outputs.size() < 2) {
        return std::unexpected(transcription_error("Missing self_k cache"));
    }
    if (outputs.size() < 3) {
        return std::unexpected(transcription_error("Missing self_v cache"));
    }
    const ort::Tensor& logits = outputs[0];
    const std::span<const float> values = RZ_TRY(to_error_stack(logits.f32_values()));
    const auto& shape = logits.shape();
    if (shape.size() != 3) {
        return std::unexpected(transcription_error(
            fmt::format("The decoder's logits have {} dimensions, not 3", shape.size())));
    }
    const auto positions = static_cast<std::size_t>(shape[1]);
    const auto vocabulary = static_cast<std::size_t>(shape[2]);
    std::vector<float> last;
    // The logits lie flat as [batch, positions, vocabulary], and only the last position predicts
    // the next token. With 9 positions and a vocabulary of 100, the row starts at 8 * 100 = 800
    // and holds 100 values. A batch or position count of zero skips this, which also keeps
    // positions - 1 from wrapping, and the result is then empty.
    if (shape[0] > 0 && positions > 0) {
        const auto row = values.subspan((positions - 1) * vocabulary, vocabulary);
        // The row is copied because outputs, which owns the logits, ends with this call.
        last.assign(row.begin(), row.end());
    }
    // The next run has to continue from these caches, which now cover the tokens just fed.
    caches = {std::move(outputs[1]), std::move(outputs[2])};
    return last;
}

Result<std::vector<float>> OrtCohereRecognizer::first_step_logits(
    const CohereCrossAttention& cross, std::span<const std::int64_t> prompt, Location where) const {
    // The caches live only for this one run, so the call leaves nothing behind for a later decode.
    auto caches = RZ_TRY(empty_kv_cache(where));
    return add_caller(run_decoder(cross, prompt, 0, caches), where);
}

Result<CohereDecodeResult> OrtCohereRecognizer::decode_with_temperature(
    const CohereCrossAttention& cross, std::span<const std::int64_t> prompt, std::int64_t eot_id,
    std::optional<std::int64_t> no_speech_id, float temperature, Location where) const {
    // Fresh caches for each call let the same chunk be decoded again at another temperature
    // without traces of the earlier attempt.
    auto caches = RZ_TRY(empty_kv_cache(where));
    // The callback holds caches by reference, so each step sees what the previous one stored; a
    // copy would restart every step from zeros.
    const CohereDecoderStep step = [&](std::span<const std::int64_t> tokens, std::int64_t offset) {
        return run_decoder(cross, tokens, offset, caches);
    };
    return add_caller(
        decode_with_steps(step, CohereDecodeRequest{prompt, eot_id, no_speech_id, temperature},
                          vocabulary_.id_to_token),
        where);
}

}  // namespace razuvod::engine
