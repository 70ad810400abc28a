// Meeting-graph hits over a real "meeting_graph.sqlite" in a temporary folder.

#include "rag_chat/retrieval/meeting_graph_hits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "rag_chat/retrieval/log_target.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace fs = std::filesystem;
namespace source = razuvod::rag::source;
using razuvod::rag::Hit;
using razuvod::rag::MeetingGraphNode;
using razuvod::rag::MeetingGraphNodeKind;
using razuvod::rag::MeetingGraphNodeRow;
using test_support::ok;

// The second value is the transcript id. It equals the one the fixture stores its nodes under,
// which is what ties this source to them.
const razuvod::rag::ReferenceSource MEETING = source::MeetingRecord{"rec-1", "t-1", "定例"};

// The row id and transcript id are the same in every row, so grouping can depend only on the
// document.
MeetingGraphNodeRow node(std::string doc, MeetingGraphNodeKind kind, std::string text,
                         std::optional<std::int64_t> source_id = std::nullopt) {
    return {"id", std::move(doc), "t-1", source_id, kind, std::move(text)};
}

// Documents come out sorted, "a" before "b", though "b" is first in the input. Inside a document
// the nodes keep their input order, one labelled line for each.
TEST(MeetingGraphHitsFromNodesTest, GroupsTheFirstNodesByDocumentInByteOrder) {
    const std::vector<MeetingGraphNodeRow> nodes = {
        node("b", MeetingGraphNodeKind::Decision, "採用する"),
        node("a", MeetingGraphNodeKind::ActionItem, "資料を送る"),
        node("a", MeetingGraphNodeKind::Deadline, "金曜まで", 7),
        node("a", MeetingGraphNodeKind::Decision, "延期", 8),
        node("c", MeetingGraphNodeKind::Decision, "cut"),
    };
    // The limit counts nodes, not documents, and is applied before grouping. The fifth node is
    // cut, so document "c" gives no hit.
    const std::vector<Hit> hits = meeting_graph_hits_from_nodes(nodes, MEETING, 4);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].chunk_id, "a::meeting-graph");
    EXPECT_EQ(hits[0].doc_id, "a");
    EXPECT_EQ(hits[0].text, "[アクション項目] 資料を送る\n[期限] 金曜まで\n[決定事項] 延期");
    // The first node of "a" has no source id, so the first one present, 7, is used; the later 8
    // does not replace it.
    EXPECT_EQ(hits[0].source_id, 7);
    EXPECT_EQ(hits[0].score, 0.0f);
    EXPECT_EQ(hits[0].reference.source, MEETING);
    EXPECT_EQ(hits[0].reference.locator,
              (razuvod::rag::ReferenceLocator{razuvod::rag::locator::WholeSource{}}));
    EXPECT_EQ(hits[1].text, "[決定事項] 採用する");
    EXPECT_EQ(hits[1].source_id, std::nullopt);

    EXPECT_EQ(meeting_graph_hits_from_nodes(nodes, MEETING, 2).size(), 2u);
    // With one node allowed only the row of "b" is left, which shows that the cut follows the
    // input order and not the sorted documents.
    EXPECT_EQ(meeting_graph_hits_from_nodes(nodes, MEETING, 1)[0].doc_id, "b");
}

// Sets up a graph database with two nodes for transcript "t-1". The configuration names only the
// item-metadata path, which the fixture does not create; the lookup finds "meeting_graph.sqlite"
// in the same folder.
class MeetingGraphLookupTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        fs::create_directories(corpus);
        // The store is local to SetUp, so it is gone before a test looks up or replaces the file.
        razuvod::rag::MeetingGraphStore store(corpus / "meeting_graph.sqlite");
        ok(store.ensure_created());
        const std::vector<MeetingGraphNode> nodes = {{MeetingGraphNodeKind::Decision, "採用する"},
                                                     {MeetingGraphNodeKind::Deadline, "月末"}};
        ok(store.replace_nodes_for_doc("doc-t1", "t-1", 5, nodes));
        config.metadata_store =
            razuvod::rag::metadata_store::Sqlite{(corpus / "item_meta.sqlite").string()};
        // Two nodes are stored but one is allowed for each meeting, so the deadline must not show
        // up in the result.
        config.meeting_graph = razuvod::rag::MeetingGraphConfig{.max_related_nodes_per_meeting = 1};
    }

    // Only the source is filled in, since the lookup is driven by where a hit comes from and not
    // by its text or score.
    Hit hit_from(razuvod::rag::ReferenceSource from) {
        Hit hit;
        hit.reference.source = std::move(from);
        return hit;
    }

    test_support::TempDir dir;
    // Must stay after dir, whose path it is built from.
    fs::path corpus = dir.path() / ".razuvod_rag";
    razuvod::rag::RagConfig config;
};

// Files and records without a transcript id give nothing. "rec-2" shares "t-1" with the hit before
// it, so the nodes appear once, under the source of the first hit. "t-none" has no stored nodes
// and adds no empty hit.
TEST_F(MeetingGraphLookupTest, ReadsTheNodesOfEachMeetingTheHitsComeFrom) {
    const std::vector<Hit> hits = {
        hit_from(source::File{}),
        hit_from(source::MeetingRecord{"rec-1", std::nullopt, "no transcript"}),
        hit_from(MEETING),
        hit_from(source::MeetingRecord{"rec-2", "t-1", "second hit"}),
        hit_from(source::MeetingRecord{"rec-3", "t-none", "no nodes"}),
    };
    const std::vector<Hit> graph = meeting_graph_hits_for_hits(hits, config);
    ASSERT_EQ(graph.size(), 1u);
    EXPECT_EQ(graph[0].text, "[決定事項] 採用する");
    EXPECT_EQ(graph[0].reference.source, MEETING);
    EXPECT_EQ(graph[0].source_id, 5);

    // Without a meeting-graph configuration the lookup is off, even though the database is still
    // there.
    config.meeting_graph.reset();
    EXPECT_TRUE(meeting_graph_hits_for_hits(hits, config).empty());
}

TEST_F(MeetingGraphLookupTest, AStoreThatCannotBeReadSkipsTheMeetingWithAWarning) {
    // The file has to be removed first, because a folder cannot be created over it. The folder
    // then makes opening the database fail, and the failure must end in a warning and an empty
    // result.
    fs::remove(corpus / "meeting_graph.sqlite");
    fs::create_directories(corpus / "meeting_graph.sqlite");
    EXPECT_TRUE(meeting_graph_hits_for_hits(std::vector<Hit>{hit_from(MEETING)}, config).empty());
    EXPECT_EQ(events().back(),
              (log::testing::CapturedEvent{log::Level::Warn, std::string(RETRIEVAL_LOG_TARGET),
                                           "meeting graphノードの取得に失敗しました"}));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::retrieval
