// Retrieval across a chat's roots through a real engine: the "RAG" loop's searchers are
// scripted per root, the corpus folders, item-metadata stores and meeting graphs are real files.

#include "rag_chat/retrieval/retrieve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chat_engine.hpp"
#include "error/error.hpp"
#include "json/writer.hpp"
#include "rag/meeting_graph/meeting_graph_store.hpp"
#include "rag/metadata/sqlite_item_metadata_store.hpp"
#include "rag_chat/retrieval/hit_selection.hpp"
#include "rag_chat/retrieval/log_target.hpp"
#include "rag_chat/retrieval/references.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace fs = std::filesystem;
namespace source = razuvod::rag::source;
namespace locator = razuvod::rag::locator;
using razuvod::rag::Hit;
using test_support::ok;

// Appends forty ASCII dots, so a text is recognised by its head, and for an ASCII head its byte
// size equals its character count.
std::string long_text(const std::string& head) {
    return head + std::string(40, '.');
}

// Hits made here differ in chunk and document but share the recording "rec-1" and the transcript
// "t-1". However many a test makes, they belong to one meeting, and graph nodes stored under "t-1"
// can be found from them.
Hit meeting_hit(std::string chunk, float score) {
    Hit hit;
    hit.chunk_id = chunk;
    hit.doc_id = "doc-" + chunk;
    hit.text = long_text(chunk);
    hit.score = score;
    hit.reference = {source::MeetingRecord{"rec-1", "t-1", "定例"}, locator::WholeSource{}};
    return hit;
}

// The reference carries just the path. Source id, name and MIME type stay blank, so a test that
// finds them filled later knows they were worked out from the path and the roots.
Hit file_hit(const fs::path& path, float score) {
    Hit hit;
    hit.chunk_id = path.filename().string() + "#0";
    hit.doc_id = path.string();
    hit.text = long_text(path.filename().string());
    hit.score = score;
    hit.reference = {source::File{std::nullopt, "", path.string(), std::nullopt},
                     locator::TextSpan{0, hit.text.size()}};
    return hit;
}

class RetrieveTest : public testing::ChatEngineTest {
  protected:
    fs::path root(const std::string& name) {
        const fs::path folder = dir.path() / name;
        fs::create_directories(folder);
        return folder;
    }

    // A corpus configuration of the root's own, as the user left it.
    void write_config(const fs::path& folder, const razuvod::rag::RagConfig& config) {
        fs::create_directories(folder / ".razuvod_rag");
        std::string text;
        json::Writer writer(text);
        write_json(writer, config);
        // The unnamed stream is flushed and closed at the end of this statement, so the
        // configuration is complete on disk before a retrieval reads it.
        std::ofstream(folder / ".razuvod_rag" / "config.json") << text;
    }

    // The scripted searchers keep one growing log for the whole test, so this returns the limits
    // of earlier retrievals too, in search order. A caller that wants the latest ones has to skip
    // those it has already seen.
    std::vector<std::size_t> asked_top_k() const {
        std::vector<std::size_t> asked;
        for (const auto& searched : searchers.searched()) {
            asked.push_back(searched.top_k);
        }
        return asked;
    }

    Result<std::vector<RetrievedRagHit>> retrieve(const std::vector<fs::path>& roots) {
        return retrieve_for_source_roots(roots, "質問", {}, RETRIEVAL_TOP_K);
    }
};

TEST_F(RetrieveTest, EachRootIsAskedForItsShareOfTwelveAndAtLeastThree) {
    // Twelve split over one, two or three roots gives 12, 6 and 4. Over five it would be 2.4, and
    // there each root is asked for the minimum of 3, which makes 15 in total.
    const struct {
        std::size_t roots;
        std::vector<std::size_t> asked;
    } cases[] = {{1, {12}}, {2, {6, 6}}, {3, {4, 4, 4}}, {5, {3, 3, 3, 3, 3}}};
    // Marks where the current case begins in the log: 0 for the first, then 1, 3 and 6.
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roots);
        std::vector<fs::path> roots;
        for (std::size_t n = 0; n < c.roots; ++n) {
            roots.push_back(root("share-" + std::to_string(n)));
        }
        EXPECT_TRUE(ok(retrieve(roots)).empty());
        const std::vector<std::size_t> asked = asked_top_k();
        EXPECT_EQ(std::vector<std::size_t>(asked.begin() + static_cast<std::ptrdiff_t>(before),
                                           asked.end()),
                  c.asked);
        before = asked.size();
    }
    // With no roots there is nothing to divide by, and the whole total comes back.
    EXPECT_EQ(per_root_top_k(12, 0), 12u);
}

TEST_F(RetrieveTest, HitsOfTwoRootsMergeWithTheirMeetingGraphAndSelectSixOfEachKind) {
    const fs::path meetings = root("meetings");
    const fs::path docs = root("docs");
    // Of the two roots, just the meetings one gets a configuration file with the graph turned on.
    // Its limit of 10 nodes per meeting equals the number stored below, so none is cut.
    razuvod::rag::RagConfig config = razuvod::rag::RagConfig::defaults();
    config.meeting_graph = razuvod::rag::MeetingGraphConfig{.max_related_nodes_per_meeting = 10};
    write_config(meetings, config);
    razuvod::rag::MeetingGraphStore graph(meetings / ".razuvod_rag" / "meeting_graph.sqlite");
    ok(graph.ensure_created());
    std::vector<Hit> meeting_hits;
    std::vector<Hit> doc_hits;
    for (int n = 0; n < 10; ++n) {
        const std::string doc = "graph-doc-" + std::to_string(n);
        ok(graph.replace_nodes_for_doc(
            doc, "t-1", 4,
            std::vector<razuvod::rag::MeetingGraphNode>{
                {razuvod::rag::MeetingGraphNodeKind::Decision, "決定 " + std::to_string(n)}}));
        // Meeting scores run from 0.50 to 0.59 and file scores from 0.60 to 0.69, so each file
        // outranks each meeting chunk and the merged order is predictable.
        meeting_hits.push_back(meeting_hit("m" + std::to_string(n), 0.5f + 0.01f * n));
        doc_hits.push_back(file_hit(docs / ("f" + std::to_string(n) + ".md"), 0.6f + 0.01f * n));
    }
    searchers.answer(meetings, meeting_hits);
    searchers.answer(docs, doc_hits);

    const std::vector<RetrievedRagHit> merged = ok(retrieve({meetings, docs}));
    // The twenty scripted hits are cut to the best twelve: ten files, then m9 and m8. The ten
    // graph nodes come on top of that limit and follow the searched hits, which makes 22.
    ASSERT_EQ(merged.size(), 22u);
    EXPECT_EQ(std::ranges::count(merged, true, &RetrievedRagHit::from_meeting_graph), 10);
    EXPECT_EQ(merged.front().hit.chunk_id, "f9.md#0");
    EXPECT_EQ(merged[11].hit.chunk_id, "m8");
    EXPECT_EQ(merged[12].hit.chunk_id, "graph-doc-0::meeting-graph");
    EXPECT_EQ(merged[12].hit.text, "[決定事項] 決定 0");

    const std::vector<Hit> selected = select_hits_for_message(merged);
    ASSERT_EQ(selected.size(), 12u);
    const std::vector<SourceRootInfo> infos = {{"会議", meetings, 1}, {"資料", docs, 2}};
    const std::vector<db::RagReference> references =
        build_references_from_hits(selected, infos, 12);
    ASSERT_EQ(references.size(), 12u);
    EXPECT_EQ(references.back().id, "ref_12");
    EXPECT_EQ(references[11].title, "定例");
    // The blanks left by file_hit are filled now: the name and type follow from "f9.md", and 2 is
    // the id given with the docs root.
    const auto& file = std::get<source::File>(references[0].source);
    EXPECT_EQ(file.name, "f9.md");
    EXPECT_EQ(file.source_id, 2);
    EXPECT_EQ(file.mime_type, "text/markdown");
}

TEST_F(RetrieveTest, ARootsExpansionWidensItsHitsFromItsItemStore) {
    const fs::path widened = root("widened");
    razuvod::rag::RagConfig config = razuvod::rag::RagConfig::defaults();
    config.context_expansion =
        razuvod::rag::ContextExpansionConfig{razuvod::rag::expansion::FullParent{}, 1000};
    write_config(widened, config);
    razuvod::rag::SqliteItemMetadataStore store(widened / ".razuvod_rag" / "item_meta.sqlite");
    ok(store.ensure_created());
    Hit hit = file_hit(widened / "a.txt", 1.0f);
    std::vector<razuvod::rag::IndexedItem> items(2);
    // The first item is the hit itself, "a.txt" plus dots: 45 characters at span 0 to 45. The
    // second follows it directly at 45 to 47 for its two characters. The searcher does not return
    // that one, so it can reach the result only through the expansion.
    for (std::size_t n = 0; n < 2; ++n) {
        items[n].item_id = n == 0 ? hit.chunk_id : "a.txt#1";
        items[n].doc_id = hit.doc_id;
        items[n].text = n == 0 ? hit.text : std::string("続き");
        items[n].reference.locator =
            locator::TextSpan{n == 0 ? 0 : hit.text.size(), hit.text.size() + n * 2};
    }
    ok(store.upsert_items(items));
    searchers.answer(widened, {hit});

    const std::vector<RetrievedRagHit> merged = ok(retrieve({widened}));
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].hit.text, hit.text + "続き");
}

TEST_F(RetrieveTest, AChunkLongerThanTheChunkersMaximumIsCutToIt) {
    const fs::path docs = root("docs");
    Hit endless = file_hit(docs / "one-line.txt", 1.0f);
    std::string text;
    for (int n = 0; n < 2000; ++n) {
        text += "あ";  // no sentence ends: one chunk of 2,000 characters
    }
    endless.text = text;
    // Starting at 100 instead of 0 shows that the end is cut relative to the start: 100 + 512 =
    // 612.
    endless.reference.locator = locator::TextSpan{100, 2100};
    const Hit kept = file_hit(docs / "short.txt", 0.5f);
    searchers.answer(docs, {endless, kept});

    const std::vector<RetrievedRagHit> merged = ok(retrieve({docs}));
    ASSERT_EQ(merged.size(), 2u);
    // substr counts bytes while the maximum counts characters. "あ" takes 3 bytes in UTF-8, so 512
    // characters are 1,536 bytes.
    EXPECT_EQ(merged[0].hit.text, text.substr(0, 512 * std::string_view("あ").size()));
    EXPECT_EQ(merged[0].hit.reference.locator,
              razuvod::rag::ReferenceLocator(locator::TextSpan{100, 612}));
    EXPECT_EQ(merged[1].hit.text, kept.text);
    EXPECT_EQ(merged[1].hit.reference.locator, kept.reference.locator);
}

TEST_F(RetrieveTest, ARootThatFailsIsSkippedWithAWarning) {
    const fs::path first = root("first");
    const fs::path failing = root("failing");
    const fs::path third = root("third");
    const fs::path not_a_folder = dir.path() / "plain-file";
    std::ofstream(not_a_folder) << "x";
    searchers.answer(first, {file_hit(first / "a.txt", 0.9f)});
    searchers.answer(third, {file_hit(third / "c.txt", 0.8f)});
    searchers.fail_search_of(failing);

    const std::vector<RetrievedRagHit> merged = ok(retrieve({first, failing, not_a_folder, third}));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].hit.chunk_id, "a.txt#0");
    EXPECT_EQ(merged[1].hit.chunk_id, "c.txt#0");
    // One warning is for the root whose search fails, the other for the path that is a plain file.
    // Both stand between the two good roots, so the search has to go on after a failure.
    const auto warnings = std::ranges::count(
        events(), log::testing::CapturedEvent{log::Level::Warn, std::string(RETRIEVAL_LOG_TARGET),
                                              "RAG chat retrieval skipped a source root"});
    EXPECT_EQ(warnings, 2);
}

TEST_F(RetrieveTest, AnEmptyEngineSlotFailsTheRetrieval) {
    // take() leaves the global slot empty, and the engine taken out is shut down here. Unlike a
    // failing root, a missing engine is an error for the whole retrieval and not something to
    // skip.
    if (auto engine = engine::RAZUVOD_ENGINE.take()) {
        std::move(*engine).shutdown();
    }
    const Result<std::vector<RetrievedRagHit>> retrieved = retrieve({root("any")});
    ASSERT_FALSE(retrieved);
    const auto* error = downcast<Error>(retrieved.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), Error::Kind::EngineNotInitialized);
}

}  // namespace
}  // namespace razuvod::app::rag_chat::retrieval
