#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ort/session.hpp"
#include "wespeaker/fbank.hpp"
#include "wespeaker/wespeaker_error.hpp"

namespace razuvod::engine {

// One analysis window: a list of feature frames of equal length.
using SpeakerWindow = std::vector<FeatureFrame>;

// A speaker-embedding network: one input (batch × frames × 80 features) and one output
// (batch × embedding size), whose names are read from the model.
class WeSpeakerOnnxSpeakerModel {
  public:
    // A session with default options over the model bytes, which are read during the call only.
    // A model without exactly one input or one output is refused (InvalidModel).
    static std::expected<WeSpeakerOnnxSpeakerModel, wespeaker::Error> new_from_memory(
        std::span<const std::byte> model);

    // Runs the windows as one batch and returns an embedding per window. The batch must be
    // rectangular: every window as many frames, every frame as many values (Shape otherwise).
    std::expected<std::vector<std::vector<float>>, wespeaker::Error> extract_embedding(
        std::span<const SpeakerWindow> batch) const;

    const std::string& input_name() const noexcept { return input_name_; }
    const std::string& output_name() const noexcept { return output_name_; }

  private:
    WeSpeakerOnnxSpeakerModel(ort::Session session, std::string input_name, std::string output_name)
        : session_(std::move(session)),
          input_name_(std::move(input_name)),
          output_name_(std::move(output_name)) {}

    ort::Session session_;
    std::string input_name_;
    std::string output_name_;
};

}  // namespace razuvod::engine
