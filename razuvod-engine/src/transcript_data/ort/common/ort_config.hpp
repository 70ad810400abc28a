#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace razuvod::engine {

// The transducer's file set as the recogniser reads it.
struct OrtReasonSpeechConfig {
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;

    bool operator==(const OrtReasonSpeechConfig&) const = default;
};

// The transducer's entry in the speech-model choice: the paths of its encoder, decoder and
// joiner models and of its tokens file.
struct OrtConfig {
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;

    OrtReasonSpeechConfig get_model() const { return {encoder, decoder, joiner, tokens}; }

    bool operator==(const OrtConfig&) const = default;
};

// The CTC model's settings.
struct OrtParakeetCtcConfig {
    // Present: prefix beam search keeping this many beams. Absent: greedy decoding.
    std::optional<std::size_t> beam_width;
    // The best classes of each frame the beam search expands; absent means 60.
    std::optional<std::size_t> top_k;
    std::string model_path;
    std::string tokens_path;
};

// The debug form: OrtReasonSpeechConfig { encoder: "...", decoder: "...", ... }.
std::string debug_string(const OrtReasonSpeechConfig& config);

}  // namespace razuvod::engine
