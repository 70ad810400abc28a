#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ort/session.hpp"
#include "pyannote/array3.hpp"
#include "pyannote/pyannote_error.hpp"
#include "pyannote/model_layout.hpp"

namespace razuvod::engine::pyannote {

// The time span of one output frame, in seconds.
struct FrameWindow {
    float start = 0.0F;
    float duration = 0.0F;
    float step = 0.0F;
};

// The speech-segmentation network: input [batch, 1, samples] of 16 kHz audio, output
// [batch, frames, 7] of log-probabilities over the powerset classes.
class Model {
  public:
    // A session over the model bytes (read during the call only) without graph optimisation.
    // The first input and the first output are the model's, whatever their names; their
    // declared shapes must fit [batch, 1, samples] and [batch, frames, 7] (open dimensions
    // fit anything), else InvalidDimensionError, whose text starts with `file_name`.
    static std::expected<Model, PyannoteAudioError> new_from_memory(
        std::span<const std::byte> model, Specifications specifications,
        std::string_view file_name = "segmentation model");

    // Runs all chunks in one session run and returns the output named output_name().
    std::expected<Array3, PyannoteAudioError> forward_static_axis(const Array3& chunks) const;

    const Specifications& specifications() const noexcept { return specifications_; }
    const std::string& input_name() const noexcept { return input_name_; }
    const std::string& output_name() const noexcept { return output_name_; }
    const FrameWindow& frame_window() const noexcept { return frame_window_; }

  private:
    Model(Specifications specifications, ort::Session session, std::string input_name,
          std::string output_name);

    Specifications specifications_;
    ort::Session session_;
    std::string input_name_;
    std::string output_name_;
    FrameWindow frame_window_;
};

// The frame span that the SincNet front end gives at the given sample rate.
FrameWindow sincnet_frame_window(int sample_rate);

}  // namespace razuvod::engine::pyannote
