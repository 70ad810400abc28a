#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/error_object.hpp"

namespace razuvod::rag {

// A vocabulary the Unigram model cannot work with.
//     text   "The vocabulary is empty but at least <unk> is needed",
//            "The `unk_id` is larger than vocabulary size"
//     debug  EmptyVocabulary, UnkIdNotInVocabulary
class UnigramError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t { EmptyVocabulary, UnkIdNotInVocabulary };

    explicit UnigramError(Kind kind) : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
};

// One piece of the vocabulary; its id is its position.
struct VocabularyEntry {
    std::string piece;
    double score = 0.0;
};

// SentencePiece's Unigram segmentation without byte fallback: the Viterbi path of greatest
// total score over the vocabulary's pieces, found through a byte trie. A piece string that
// occurs twice stands for its last id.
class UnigramModel {
  public:
    static std::expected<UnigramModel, UnigramError> create(
        const std::vector<VocabularyEntry>& vocabulary, std::size_t unk_id);

    // Appends the piece ids of `text` (well-formed UTF-8) in text order. Characters that begin
    // no piece of their own length become unknown nodes; a run of unknown nodes is one unk id.
    void encode(std::string_view text, std::vector<std::uint32_t>& ids) const;

  private:
    static constexpr std::uint32_t NO_PIECE = UINT32_MAX;

    struct Node {
        std::uint32_t first_edge = 0;
        std::uint32_t edge_count = 0;
        std::uint32_t id = NO_PIECE;
    };
    struct Edge {
        std::uint8_t byte = 0;
        std::uint32_t node = 0;
    };

    UnigramModel() = default;
    // The child of `node` along `byte`, or none.
    const Node* child(const Node& node, std::uint8_t byte) const;

    std::vector<Node> nodes_;  // nodes_[0] is the root
    std::vector<Edge> edges_;  // each node's edges lie together, sorted by byte
    std::vector<double> scores_;
    std::uint32_t unk_id_ = 0;
    double unk_score_ = 0.0;
};

}  // namespace razuvod::rag
