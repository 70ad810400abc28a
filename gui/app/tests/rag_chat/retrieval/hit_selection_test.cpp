/*
 * Checks how retrieved hits are narrowed down for a message. A quality filter drops short or
 * damaged texts, the merge sorts and cuts the corpus hits and puts the meeting-graph hits after
 * them, and the selection takes up to six of each kind. The from_meeting_graph flag travels with
 * each hit from the merge to the selection, and it also exempts a hit from the minimum length.
 */
#include "rag_chat/retrieval/hit_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace razuvod::app::rag_chat::retrieval {
namespace {

using razuvod::rag::Hit;

// The default text has 40 characters, the shortest length a plain corpus hit may have, so hits
// built without a text survive the merge.
Hit hit_with(std::string chunk_id, float score, std::string text = std::string(40, 'x')) {
    Hit hit;
    hit.chunk_id = std::move(chunk_id);
    hit.doc_id = "doc";
    hit.score = score;
    hit.text = std::move(text);
    return hit;
}

// The count is of pieces, not characters: three characters repeated 20 times give 60.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t n = 0; n < count; ++n) {
        text += piece;
    }
    return text;
}

// Length is counted in characters, not bytes: 39 of the three-byte "あ" are 117 bytes and still
// fail. A short table row passes only with digits after "row:". Replacement characters fail a text
// from 20 in 100 and control characters from 10 in 100, where U+0085 and 0x7F count as controls
// but tabs and line breaks do not.
TEST(HitQualityFilterTest, ShortCorpusHitsAndBrokenTextsFail) {
    const struct {
        std::string name;
        std::string doc_id;
        std::string text;
        bool from_meeting_graph;
        bool passes;
    } cases[] = {
        {"39 characters", "doc", repeated("あ", 39), false, false},
        {"40 characters", "doc", repeated("あ", 40), false, true},
        {"short table row", "/d/a.docx::table:3::row:12", "ten chars!", false, true},
        {"short row without digits", "/d/a.docx::table:3::row:", "ten chars!", false, false},
        {"short meeting-graph hit", "doc", "ten chars!", true, true},
        {"empty meeting-graph hit", "doc", "", true, true},
        {"20 of 100 replaced", "doc", repeated("\uFFFD", 20) + repeated("a", 80), false, false},
        {"19 of 100 replaced", "doc", repeated("\uFFFD", 19) + repeated("a", 81), false, true},
        {"10 of 100 controls", "doc",
         repeated("\x01", 5) + repeated("\u0085", 5) + repeated("a", 90), false, false},
        {"9 of 100 controls", "doc", repeated("\x7F", 9) + repeated("a", 91), false, true},
        {"tabs and line breaks", "doc", repeated("\t\n\r", 20) + repeated("a", 40), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hit hit = hit_with("c", 1.0f, c.text);
        hit.doc_id = c.doc_id;
        EXPECT_EQ(hit_passes_quality_filter({hit, c.from_meeting_graph}), c.passes);
    }
}

TEST(HitMergeTest, CorpusHitsBestFirstThenGraphHitsEachKindCutToTheLimit) {
    std::vector<Hit> corpus;
    for (int n = 0; n < 20; ++n) {
        // The scores cycle through 0 to 4, so four hits share each score. Numbering from 100 keeps
        // the ids at equal width, so their text order matches their number order.
        corpus.push_back(hit_with("c" + std::to_string(100 + n), static_cast<float>(n % 5)));
    }
    // It has the highest score but only nine characters. It would come first if the merge did not
    // filter it out.
    corpus.push_back(hit_with("short", 99.0f, "too short"));
    std::vector<Hit> graph;
    for (int n = 0; n < 10; ++n) {
        graph.push_back(hit_with("g" + std::to_string(n), 0.0f, "[決定事項] x"));
    }

    const std::vector<RetrievedRagHit> merged =
        merge_primary_and_meeting_graph_hits(corpus, graph, 12);
    // The limit of 12 holds for each kind separately: 20 usable corpus hits are cut to 12 and all
    // 10 graph hits stay.
    ASSERT_EQ(merged.size(), 22u);
    // Scores 4 first; equal scores by chunk id.
    EXPECT_EQ(merged[0].hit.chunk_id, "c104");
    EXPECT_EQ(merged[1].hit.chunk_id, "c109");
    EXPECT_EQ(merged[4].hit.chunk_id, "c103");
    for (std::size_t index = 0; index < merged.size(); ++index) {
        EXPECT_EQ(merged[index].from_meeting_graph, index >= 12) << index;
    }
    EXPECT_EQ(merged[12].hit.chunk_id, "g0");
    EXPECT_EQ(merged[21].hit.chunk_id, "g9");

    // Six corpus hits are followed by six graph hits, so "g0" moves from index 12 to index 6.
    const std::vector<Hit> selected = select_hits_for_message(merged);
    ASSERT_EQ(selected.size(), 12u);
    EXPECT_EQ(selected[5].chunk_id, merged[5].hit.chunk_id);
    EXPECT_EQ(selected[6].chunk_id, "g0");
    EXPECT_EQ(selected[11].chunk_id, "g5");
}

TEST(HitMergeTest, KeepsDuplicatesAndSelectsCorpusHitsBeforeGraphHitsWhateverTheirOrder) {
    // The graph hit stands first in the input, and the two "a" hits are equal, so neither input
    // order nor repetition may affect which hits are kept.
    const std::vector<RetrievedRagHit> mixed = {
        {hit_with("g", 0.0f), true}, {hit_with("a", 1.0f), false}, {hit_with("a", 1.0f), false}};
    const std::vector<Hit> selected = select_hits_for_message(mixed);
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0].chunk_id, "a");
    EXPECT_EQ(selected[1].chunk_id, "a");
    EXPECT_EQ(selected[2].chunk_id, "g");
}

}  // namespace
}  // namespace razuvod::app::rag_chat::retrieval
