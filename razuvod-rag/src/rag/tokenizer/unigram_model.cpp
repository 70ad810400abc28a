/*
 * Splits text into the vocabulary pieces with the highest total score. create builds a byte trie
 * with growable nodes, then flattens it into nodes_ and edges_, where child finds an edge by
 * binary search. encode moves forward through the text, recording the best path to each byte
 * position, then follows those records back from the end to collect the ids. Both lookup and
 * encoding leave the model unchanged.
 */
#include "rag/tokenizer/unigram_model.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace razuvod::rag {
namespace {

// The score of an unknown node lies this far below the lowest piece score.
constexpr double UNKNOWN_PENALTY = 10.0;

// Judges by the lead byte alone; a stray continuation byte (0x80 to 0xBF) counts as a character of
// its own.
std::size_t utf8_length(std::uint8_t lead) {
    if (lead < 0xC0) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    return lead < 0xF0 ? 3 : 4;
}

// A trie under construction: each node's children in insertion order.
struct BuildNode {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> children;
    std::uint32_t id = UINT32_MAX;
};

// The best path found so far that ends at one byte position.
struct PathEnd {
    // The total covers the whole path from the beginning of the text, while start and id describe
    // only its last piece.
    double score = 0.0;
    std::size_t start = 0;
    std::uint32_t id = 0;
    bool reached = false;
};

}  // namespace

void UnigramError::write_text(std::string& out) const {
    out += kind_ == Kind::EmptyVocabulary ? "The vocabulary is empty but at least <unk> is needed"
                                          : "The `unk_id` is larger than vocabulary size";
}

void UnigramError::write_debug(std::string& out) const {
    out += kind_ == Kind::EmptyVocabulary ? "EmptyVocabulary" : "UnkIdNotInVocabulary";
}

std::expected<UnigramModel, UnigramError> UnigramModel::create(
    const std::vector<VocabularyEntry>& vocabulary, std::size_t unk_id) {
    if (vocabulary.empty()) {
        return std::unexpected(UnigramError(UnigramError::Kind::EmptyVocabulary));
    }
    if (unk_id >= vocabulary.size()) {
        return std::unexpected(UnigramError(UnigramError::Kind::UnkIdNotInVocabulary));
    }
    UnigramModel model;
    model.unk_id_ = static_cast<std::uint32_t>(unk_id);
    model.scores_.reserve(vocabulary.size());
    double min_score = std::numeric_limits<double>::infinity();
    std::vector<BuildNode> building(1);
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        const VocabularyEntry& entry = vocabulary[id];
        model.scores_.push_back(entry.score);
        // Taken before the empty-piece test, so the score of an empty piece also counts towards
        // the minimum.
        min_score = std::min(min_score, entry.score);
        if (entry.piece.empty()) {
            continue;  // an empty piece matches nothing
        }
        std::uint32_t node = 0;
        for (const char c : entry.piece) {
            const auto byte = static_cast<std::uint8_t>(c);
            auto& children = building[node].children;
            const auto found =
                std::ranges::find(children, byte, &std::pair<std::uint8_t, std::uint32_t>::first);
            if (found != children.end()) {
                node = found->second;
                continue;
            }
            // The order matters: children refers into building, and emplace_back on building may
            // move its elements, so the edge is added first and the reference is not used
            // afterwards.
            const auto next = static_cast<std::uint32_t>(building.size());
            children.emplace_back(byte, next);
            building.emplace_back();
            node = next;
        }
        // When the same piece occurs twice, the later id replaces the earlier one.
        building[node].id = static_cast<std::uint32_t>(id);
    }
    // With a lowest piece score of -12.5, an unknown character costs -22.5.
    model.unk_score_ = min_score - UNKNOWN_PENALTY;

    model.nodes_.resize(building.size());
    // Every node but the root has exactly one incoming edge.
    model.edges_.reserve(building.size() - 1);
    for (std::size_t i = 0; i < building.size(); ++i) {
        auto& children = building[i].children;
        // child relies on this order for its binary search.
        std::ranges::sort(children);
        // The edge count so far is where this node's edges begin. Nodes keep their numbers from
        // the building stage, so the child numbers stay valid.
        model.nodes_[i] = {static_cast<std::uint32_t>(model.edges_.size()),
                           static_cast<std::uint32_t>(children.size()), building[i].id};
        for (const auto& [byte, node] : children) {
            model.edges_.push_back({byte, node});
        }
    }
    return model;
}

const UnigramModel::Node* UnigramModel::child(const Node& node, std::uint8_t byte) const {
    const auto first = edges_.begin() + node.first_edge;
    const auto last = first + node.edge_count;
    const auto found = std::lower_bound(
        first, last, byte, [](const Edge& edge, std::uint8_t b) { return edge.byte < b; });
    return found != last && found->byte == byte ? &nodes_[found->node] : nullptr;
}

// Appends to ids and leaves what they already hold. With "a" at -1, "b" at -2 and "ab" at -2.5,
// the text "ab" gives the single id of "ab", since "a" then "b" totals -3.
void UnigramModel::encode(std::string_view text, std::vector<std::uint32_t>& ids) const {
    if (text.empty()) {
        return;
    }
    std::vector<PathEnd> ends(text.size() + 1);
    ends[0].reached = true;
    // A candidate replaces the best path ending where it ends only with a strictly greater
    // total, so among equal totals the first candidate found wins.
    auto offer = [&](std::size_t start, std::size_t end, std::uint32_t id, double score) {
        PathEnd& target = ends[end];
        const double total = ends[start].score + score;
        if (!target.reached || total > target.score) {
            target = {total, start, id, true};
        }
    };
    for (std::size_t start = 0; start < text.size();) {
        // Clamped so that a character cut off at the end of the text cannot lead past ends.
        const std::size_t char_length =
            std::min(utf8_length(static_cast<std::uint8_t>(text[start])), text.size() - start);
        bool has_single_character_piece = false;
        const Node* node = &nodes_[0];
        for (std::size_t at = start; at < text.size(); ++at) {
            node = child(*node, static_cast<std::uint8_t>(text[at]));
            if (node == nullptr) {
                break;
            }
            if (node->id != NO_PIECE) {
                const std::size_t end = at + 1;
                offer(start, end, node->id, scores_[node->id]);
                has_single_character_piece |= end - start == char_length;
            }
        }
        // With this fallback some path always ends at start + char_length, so each next start, and
        // finally the end of the text, is reached.
        if (!has_single_character_piece) {
            offer(start, start + char_length, unk_id_, unk_score_);
        }
        start += char_length;
    }

    // Marks where this call's ids begin, so the reversal spares earlier ones.
    const std::size_t first = ids.size();
    bool after_unknown = false;
    for (std::size_t end = text.size(); end > 0; end = ends[end].start) {
        const std::uint32_t id = ends[end].id;
        const bool unknown = id == unk_id_;
        // A run of neighbouring unknown ids is emitted as one: three unknown characters in a row
        // give a single unk_id_.
        if (!(unknown && after_unknown)) {
            ids.push_back(id);
        }
        after_unknown = unknown;
    }
    std::reverse(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end());
}

}  // namespace razuvod::rag
