#pragma once

// The values chat retrieval passes along: the searchable roots of a chat and the hits on their
// way to one answer.

#include <cstdint>
#include <filesystem>
#include <string>

#include "rag/types/hit.hpp"

namespace razuvod::app::rag_chat::retrieval {

// One searchable source of a chat: its corpus lies in ROOT/.razuvod_rag.
struct SourceRootInfo {
    std::string name;
    std::filesystem::path root;
    std::int64_t source_id = 0;

    bool operator==(const SourceRootInfo&) const = default;
};

struct RetrievedRagHit {
    razuvod::rag::Hit hit;
    // Made from a meeting's decisions, action items and deadlines, not found by the search.
    bool from_meeting_graph = false;

    bool operator==(const RetrievedRagHit&) const = default;
};

// Hits asked for across all roots of one question.
inline constexpr std::size_t RETRIEVAL_TOP_K = 12;
// Corpus hits and meeting-graph hits that go into one answer, each.
inline constexpr std::size_t MAX_HITS_PER_KIND = 6;

}  // namespace razuvod::app::rag_chat::retrieval
