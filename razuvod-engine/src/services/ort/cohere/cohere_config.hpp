#pragma once

#include <string>

namespace razuvod::engine {

// The encoder-decoder model's files. The encoder's weights lie in an external-data file beside
// it ("<encoder>.data"), which ONNX Runtime reads when it loads the encoder.
struct OrtCohereConfig {
    std::string encoder_path;
    std::string decoder_path;
    std::string tokens_path;

    bool operator==(const OrtCohereConfig&) const = default;
};

}  // namespace razuvod::engine
