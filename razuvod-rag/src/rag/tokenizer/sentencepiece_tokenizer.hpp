#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/tokenizer/legacy_normalizer.hpp"
#include "rag/tokenizer/unigram_model.hpp"

namespace razuvod::rag {

// The largest SentencePiece model file read.
inline constexpr std::size_t MAX_SENTENCEPIECE_MODEL_BYTES = std::size_t{64} << 20;

// Turns text into the piece ids of a SentencePiece model of the Unigram type: the fixed
// LegacyNormalizer, spaces turned into U+2581 (with one in front of a text not starting with
// it), then Unigram segmentation. The model's own normaliser settings and piece types are not
// read, so control pieces such as "</s>" match their literal text. No special ids are added.
// Immutable; one tokenizer may serve several threads at once.
class SentencePieceTokenizer {
  public:
    // Decodes and checks a model file's bytes (at most 64 MiB); keeps no reference to them.
    static Result<SentencePieceTokenizer> from_bytes(
        std::span<const std::byte> bytes, Location where = std::source_location::current());
    static Result<SentencePieceTokenizer> from_file(
        const std::filesystem::path& path, Location where = std::source_location::current());

    // The first max_len piece ids of the text.
    Result<std::vector<std::int64_t>> encode_ids(
        std::string_view text, std::size_t max_len,
        Location where = std::source_location::current()) const;

  private:
    SentencePieceTokenizer(UnigramModel model, std::size_t piece_count)
        : model_(std::move(model)), piece_count_(piece_count) {}

    LegacyNormalizer normalizer_;
    UnigramModel model_;
    std::size_t piece_count_;
};

}  // namespace razuvod::rag
