/*
 * Opens the segmentation network as an ONNX Runtime session and runs stacked audio chunks through
 * it. new_from_memory checks for an input and an output, then their declared shapes, and only then
 * constructs a Model, so a Model that exists has passed these checks. forward_static_axis turns an
 * Array3 into a tensor, runs the session and copies the chosen output into a new Array3. Failures
 * from the session or a tensor come back wrapped as PyannoteAudioError.
 */
#include "pyannote/model.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pyannote/receptive_field.hpp"

namespace razuvod::engine::pyannote {

// Works out the window from receptive fields in samples, then divides by the rate. One frame sees
// 991 samples and two see 1261, so the step is 270. At 16000 Hz that gives a duration of about
// 0.0619 s and a step of 0.016875 s. Frame 0 is centred on sample 495, and 495 - 990 / 2 makes the
// start 0.
FrameWindow sincnet_frame_window(int sample_rate) {
    const auto rate = static_cast<float>(sample_rate);
    const auto size1 = static_cast<float>(sincnet_receptive_field_size(1));
    const auto size2 = static_cast<float>(sincnet_receptive_field_size(2));
    const auto center = static_cast<float>(sincnet_receptive_field_center(0));
    return FrameWindow{
        .start = (center - (size1 - 1.0F) / 2.0F) / rate,
        .duration = size1 / rate,
        .step = (size2 - size1) / rate,
    };
}

namespace {

// The classes of the powerset output: none, three speakers alone, three pairs.
constexpr std::int64_t POWERSET_CLASSES = 7;

// Whether a declared shape fits `wanted`, where a wanted dimension of nullopt and a declared
// dimension of -1 (open) fit anything.
bool fits(const std::vector<std::int64_t>& declared,
          const std::vector<std::optional<std::int64_t>>& wanted) {
    // The rank must match exactly, which also keeps the indexing below in range.
    if (declared.size() != wanted.size()) {
        return false;
    }
    for (std::size_t axis = 0; axis < wanted.size(); ++axis) {
        // With {ANY, 1, ANY} wanted, [-1, 1, 160000] fits, while [-1, 2, -1] fails because 2 is a
        // fixed size other than 1.
        if (wanted[axis] && declared[axis] >= 0 && declared[axis] != *wanted[axis]) {
            return false;
        }
    }
    return true;
}

// An error unless the session's first input and output have the network's shapes.
std::optional<PyannoteAudioError> check_shapes(const ort::Session& session,
                                               std::string_view file_name) {
    // Index 0 here and front() in the messages need at least one input and one output, so
    // new_from_memory rules out empty name lists before calling this.
    auto input = session.input_shape(0);
    if (!input) {
        return PyannoteAudioError::ort_error(std::move(input).error());
    }
    auto output = session.output_shape(0);
    if (!output) {
        return PyannoteAudioError::ort_error(std::move(output).error());
    }
    constexpr std::optional<std::int64_t> ANY;
    if (!fits(*input, {ANY, 1, ANY})) {
        return PyannoteAudioError::invalid_dimension_error(
            fmt::format("{}: input \"{}\" has the shape [{}], not [batch, 1, samples]", file_name,
                        session.input_names().front(), fmt::join(*input, ", ")));
    }
    if (!fits(*output, {ANY, ANY, POWERSET_CLASSES})) {
        return PyannoteAudioError::invalid_dimension_error(fmt::format(
            "{}: output \"{}\" has the shape [{}], not [batch, frames, {}]", file_name,
            session.output_names().front(), fmt::join(*output, ", "), POWERSET_CLASSES));
    }
    return std::nullopt;
}

}  // namespace

// The frame window is computed once, for 16 kHz audio; another input rate would need another value
// here.
Model::Model(Specifications specifications, ort::Session session, std::string input_name,
             std::string output_name)
    : specifications_(std::move(specifications)),
      session_(std::move(session)),
      input_name_(std::move(input_name)),
      output_name_(std::move(output_name)),
      frame_window_(sincnet_frame_window(16000)) {}

std::expected<Model, PyannoteAudioError> Model::new_from_memory(std::span<const std::byte> model,
                                                                Specifications specifications,
                                                                std::string_view file_name) {
    auto session = ort::Session::from_memory(
        model, ort::SessionOptions{.graph_optimization = ort::GraphOptimization::Disabled});
    if (!session) {
        return std::unexpected(PyannoteAudioError::ort_error(std::move(session).error()));
    }
    if (session->input_names().empty()) {
        return std::unexpected(PyannoteAudioError::ort("the segmentation model has no input"));
    }
    if (session->output_names().empty()) {
        return std::unexpected(PyannoteAudioError::ort("the segmentation model has no output"));
    }
    // A mismatch in the declared shapes is reported at load time, before any audio is run.
    if (std::optional<PyannoteAudioError> wrong = check_shapes(*session, file_name)) {
        return std::unexpected(*std::move(wrong));
    }
    // The names are copied out first because the session that holds them is moved in the
    // constructor call, whose arguments have no fixed order of evaluation.
    std::string input_name = session->input_names().front();
    std::string output_name = session->output_names().front();
    return Model(std::move(specifications), *std::move(session), std::move(input_name),
                 std::move(output_name));
}

// The shape is passed on as it stands, so chunks.values must hold shape[0] * shape[1] * shape[2]
// floats in row-major order, as stack_chunks lays them out.
std::expected<Array3, PyannoteAudioError> Model::forward_static_axis(const Array3& chunks) const {
    const std::array<std::int64_t, 3> shape{static_cast<std::int64_t>(chunks.shape[0]),
                                            static_cast<std::int64_t>(chunks.shape[1]),
                                            static_cast<std::int64_t>(chunks.shape[2])};
    auto input = ort::Tensor::from_f32(chunks.values, shape);
    if (!input) {
        return std::unexpected(PyannoteAudioError::ort_error(std::move(input).error()));
    }
    auto outputs = session_.run({{input_name_, *input}});
    if (!outputs) {
        return std::unexpected(PyannoteAudioError::ort_error(std::move(outputs).error()));
    }
    // The outputs are indexed as if they follow the order of output_names(). The name was taken
    // from the front of that list at load time, so the search finds it.
    const auto& names = session_.output_names();
    const auto position = static_cast<std::size_t>(
        std::find(names.begin(), names.end(), output_name_) - names.begin());
    const ort::Tensor& output = (*outputs)[position];
    auto values = output.f32_values();
    if (!values) {
        return std::unexpected(PyannoteAudioError::ort_error(std::move(values).error()));
    }
    // The declared shape was checked at load time, but this is the shape of the actual result.
    // Without three axes the loop below would read past its end or drop dimensions.
    if (output.shape().size() != 3) {
        return std::unexpected(
            PyannoteAudioError::shape_error(ShapeError::Kind::IncompatibleShape));
    }
    Array3 result;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        result.shape[axis] = static_cast<std::size_t>(output.shape()[axis]);
    }
    // The result gets its own copy of the floats, since the run's outputs end with this call.
    result.values.assign(values->begin(), values->end());
    return result;
}

}  // namespace razuvod::engine::pyannote
