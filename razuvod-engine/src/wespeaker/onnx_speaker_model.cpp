/*
 * Loads an ONNX network and runs it on batches of feature windows. The input and output names
 * found at load time are kept, and the input name binds the tensor in later runs. A batch is
 * flattened into one contiguous float buffer with a three-axis shape, and the output is cut back
 * along its first axis into one vector per row. Runtime failures come back as Ort errors, a wrong
 * number of inputs or outputs as InvalidModel, and uneven or scalar data as Shape.
 */
#include "wespeaker/onnx_speaker_model.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace razuvod::engine {

std::expected<WeSpeakerOnnxSpeakerModel, wespeaker::Error>
WeSpeakerOnnxSpeakerModel::new_from_memory(std::span<const std::byte> model) {
    auto session = ort::Session::from_memory(model);
    if (!session) {
        return std::unexpected(wespeaker::Error::ort(std::move(session).error()));
    }
    // A run binds one tensor to one name, so a second input would be left without a value.
    if (session->input_names().size() != 1) {
        return std::unexpected(wespeaker::Error::invalid_model("Invalid input size"));
    }
    if (session->output_names().size() != 1) {
        return std::unexpected(wespeaker::Error::invalid_model("Invalid output size"));
    }
    // The names are copied out here because the return statement moves the session away.
    std::string input_name = session->input_names()[0];
    std::string output_name = session->output_names()[0];
    return WeSpeakerOnnxSpeakerModel(*std::move(session), std::move(input_name),
                                     std::move(output_name));
}

std::expected<std::vector<std::vector<float>>, wespeaker::Error>
WeSpeakerOnnxSpeakerModel::extract_embedding(std::span<const SpeakerWindow> batch) const {
    if (batch.empty()) {
        return std::vector<std::vector<float>>{};
    }
    const std::size_t windows = batch.size();
    const std::size_t frames = batch[0].size();
    // The first window and its first frame set the sizes for the whole batch. With no frames, dim
    // is 0 and the empty window is not indexed.
    const std::size_t dim = frames > 0 ? batch[0][0].size() : 0;

    std::vector<float> values;
    values.reserve(windows * frames * dim);
    for (const SpeakerWindow& window : batch) {
        if (window.size() != frames) {
            return std::unexpected(
                wespeaker::Error::shape("windows of " + std::to_string(window.size()) + " and " +
                                        std::to_string(frames) + " frames in one batch"));
        }
        for (const FeatureFrame& frame : window) {
            if (frame.size() != dim) {
                return std::unexpected(
                    wespeaker::Error::shape("frames of " + std::to_string(frame.size()) + " and " +
                                            std::to_string(dim) + " values in one batch"));
            }
            // Appending in this order makes the feature index vary fastest, then the frame, then
            // the window, as the shape below states. Two windows of 3 frames with 80 values give
            // 480 floats and the shape {2, 3, 80}.
            values.insert(values.end(), frame.begin(), frame.end());
        }
    }
    const std::array<std::int64_t, 3> shape{static_cast<std::int64_t>(windows),
                                            static_cast<std::int64_t>(frames),
                                            static_cast<std::int64_t>(dim)};
    auto input = ort::Tensor::from_f32(values, shape);
    if (!input) {
        return std::unexpected(wespeaker::Error::ort(std::move(input).error()));
    }
    auto outputs = session_.run({{input_name_, *input}});
    if (!outputs) {
        return std::unexpected(wespeaker::Error::ort(std::move(outputs).error()));
    }

    // Every sub-array along the first axis of every output, flattened, is one embedding.
    std::vector<std::vector<float>> embeddings;
    for (const ort::Tensor& output : *outputs) {
        auto data = output.f32_values();
        if (!data) {
            return std::unexpected(wespeaker::Error::ort(std::move(data).error()));
        }
        // A scalar output has an empty shape, so reading its first axis below would be out of
        // range.
        if (output.shape().empty()) {
            return std::unexpected(wespeaker::Error::shape("the model output has no batch axis"));
        }
        const auto rows = static_cast<std::size_t>(output.shape()[0]);
        // All axes after the first are folded into one row: shape {2, 256} holds 512 values and
        // gives two rows of 256. Zero rows skip the division and add nothing.
        const std::size_t row_size = rows > 0 ? data->size() / rows : 0;
        for (std::size_t row = 0; row < rows; ++row) {
            const auto embedding = data->subspan(row * row_size, row_size);
            embeddings.emplace_back(embedding.begin(), embedding.end());
        }
    }
    return embeddings;
}

}  // namespace razuvod::engine
