#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// The fields of a SentencePiece model file that the tokenizer reads; every other field is
// skipped by its wire type.
struct ModelPiece {
    std::optional<std::string> piece;  // field 1, valid UTF-8
    std::optional<float> score;        // field 2
};

struct TrainerSpec {
    std::optional<std::int32_t> model_type;  // field 3
    std::optional<std::int32_t> unk_id;      // field 40
};

struct SentencePieceModel {
    std::vector<ModelPiece> pieces;      // field 1, repeated
    std::optional<TrainerSpec> trainer;  // field 2; repeated occurrences merge
};

// Decodes the message; malformed data fails with a ProtobufError naming the message and field.
Result<SentencePieceModel> decode_sentencepiece_model(
    std::span<const std::byte> bytes, Location where = std::source_location::current());

}  // namespace razuvod::rag
