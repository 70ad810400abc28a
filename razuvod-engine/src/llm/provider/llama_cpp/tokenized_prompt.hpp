#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <llama.h>
#include <mtmd.h>

// A prompt as the model takes it in: text tokens, and images as the projector's input chunks.
namespace razuvod::engine::llm {

struct InputChunksFree {
    void operator()(mtmd_input_chunks* chunks) const { mtmd_input_chunks_free(chunks); }
};
using InputChunks = std::unique_ptr<mtmd_input_chunks, InputChunksFree>;

struct TokenizedPrompt {
    struct Text {
        std::vector<llama_token> tokens;
        // How many of the last tokens still have to be fed; the ones before are in the cache.
        std::size_t n_new = 0;
    };
    struct Image {
        // The encoded image, kept where it may have to be tokenized again.
        std::optional<std::vector<std::uint8_t>> raw;
        // The positions the image occupies.
        std::size_t n_tokens = 0;
        // Absent: nothing to evaluate.
        InputChunks chunks;
        std::uint32_t id = 0;
    };

    std::variant<Text, Image> value;
};

}  // namespace razuvod::engine::llm
