// Hit expansion over a real item-metadata store in a temporary folder.

#include "rag_chat/retrieval/hit_expansion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "rag_chat/retrieval/log_target.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace expansion = razuvod::rag::expansion;
namespace locator = razuvod::rag::locator;
using razuvod::rag::ContextExpansionConfig;
using razuvod::rag::Hit;
using razuvod::rag::IndexedItem;
using test_support::ok;

// The span is counted in bytes from the start offset: chunk("a", 1, 2, "A1") gets the id "a#1" and
// the span 2 to 4. The size must be read before the text is moved into the item.
IndexedItem chunk(std::string doc, int index, std::size_t start, std::string text) {
    IndexedItem item;
    item.item_id = doc + "#" + std::to_string(index);
    item.doc_id = doc;
    item.reference.locator = locator::TextSpan{start, start + text.size()};
    item.text = std::move(text);
    return item;
}

// The chunk id is copied from the item id, which is the link from a hit back to its stored row.
Hit hit_of(const IndexedItem& item, float score) {
    Hit hit;
    hit.chunk_id = item.item_id;
    hit.doc_id = item.doc_id;
    hit.text = item.text;
    hit.score = score;
    hit.reference.locator = item.reference.locator;
    return hit;
}

// Each test gets its own folder and database holding two documents, "a" and "b". The hits are
// expanded through the configuration, so a test can redirect the lookup by changing config before
// it calls expanded.
class HitExpansionTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        ok(store.ensure_created());
        // Stored out of order: the expansion orders them by their start.
        ok(store.upsert_items(std::vector<IndexedItem>{a[2], a[0], a[3], a[1], b[0], b[1]}));
        // The expansion receives only the configuration, not the store object, so this path is how
        // it reaches the rows written above.
        config.metadata_store = razuvod::rag::metadata_store::Sqlite{store.path().string()};
    }

    // The strategy is set anew on each call, so one test can try several in turn. The hits are
    // taken by value, which leaves the caller's list intact for comparison.
    std::vector<Hit> expanded(std::vector<Hit> hits, razuvod::rag::ContextExpansion strategy,
                              std::uint64_t max_parent_chars = 100) {
        config.context_expansion = ContextExpansionConfig{strategy, max_parent_chars};
        return expand_hits_for_root(std::move(hits), config);
    }

    // The folder must be declared before the store: the store's path is built from it, and reverse
    // destruction removes the store before the folder.
    test_support::TempDir dir;
    razuvod::rag::SqliteItemMetadataStore store{dir.path() / ".razuvod_rag" / "item_meta.sqlite"};
    razuvod::rag::RagConfig config;
    // These spans touch (0 to 2, 2 to 4, 4 to 6, 6 to 8), so the texts are joined with nothing
    // between them.
    const std::vector<IndexedItem> a = {chunk("a", 0, 0, "A0"), chunk("a", 1, 2, "A1"),
                                        chunk("a", 2, 4, "A2"), chunk("a", 3, 6, "A3")};
    // Here the spans are 0 to 2 and 5 to 7. The gap between them is why the joined text has a line
    // break.
    const std::vector<IndexedItem> b = {chunk("b", 0, 0, "B0"), chunk("b", 1, 5, "B1")};
};

TEST_F(HitExpansionTest, NeighborsAndFullParentWidenWithinTheBudget) {
    const std::vector<Hit> hits = {hit_of(a[2], 1.0f), hit_of(b[1], 0.5f)};
    // One chunk before and none after: A2 at 4 to 6 takes in A1 at 2 to 4, giving the span 2 to 6.
    // The hit keeps its own chunk id.
    std::vector<Hit> widened = expanded(hits, expansion::Neighbors{1, 0});
    EXPECT_EQ(widened[0].text, "A1A2");
    EXPECT_EQ(widened[0].reference.locator,
              (razuvod::rag::ReferenceLocator{locator::TextSpan{2, 6}}));
    EXPECT_EQ(widened[1].text, "B0\nB1");
    EXPECT_EQ(widened[0].chunk_id, hits[0].chunk_id);

    // Five following chunks are asked for but only A3 exists, so the range stops at the end of the
    // document.
    widened = expanded(hits, expansion::Neighbors{0, 5});
    EXPECT_EQ(widened[0].text, "A2A3");

    widened = expanded(hits, expansion::FullParent{});
    EXPECT_EQ(widened[0].text, "A0A1A2A3");
    EXPECT_EQ(widened[0].reference.locator,
              (razuvod::rag::ReferenceLocator{locator::TextSpan{0, 8}}));

    // Eight characters do not fit seven.
    widened = expanded(hits, expansion::FullParent{}, 7);
    // The budget is applied to each hit by itself: the first stays as it was, while "B0\nB1" has
    // five characters and is still widened.
    EXPECT_EQ(widened[0], hits[0]);
    EXPECT_EQ(widened[1].text, "B0\nB1");

    // No stored item has this id, so there is nothing to widen from and the hit comes back
    // unchanged.
    Hit unknown = hits[0];
    unknown.chunk_id = "a#9";
    EXPECT_EQ(expanded({unknown}, expansion::FullParent{}), std::vector<Hit>{unknown});
    EXPECT_EQ(expanded(hits, expansion::ChildOnly{}), hits);
}

TEST_F(HitExpansionTest, AutoMergeReplacesADocumentsHitsByItsBestHitHoldingTheWholeDocument) {
    // Document "a" has three hits and "b" one, so a minimum of three merges only "a". The merged
    // hit stands where its best hit stood, at index 2, and therefore follows the hit of "b".
    const std::vector<Hit> hits = {hit_of(a[0], 0.9f), hit_of(b[0], 0.8f), hit_of(a[3], 0.9f),
                                   hit_of(a[1], 0.1f)};
    const std::vector<Hit> merged = expanded(hits, expansion::AutoMerge{3, 8});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], hits[1]);
    // Of the two best, the later.
    Hit parent = hits[2];
    // Only the id, text and locator change; the score and the other fields come from the chosen
    // hit.
    parent.chunk_id = "a::merged-parent";
    parent.text = "A0A1A2A3";
    parent.reference.locator = locator::TextSpan{0, 8};
    EXPECT_EQ(merged[1], parent);

    // Either condition alone prevents the merge: the whole text has eight characters against a
    // limit of seven, or there are three hits where four are required.
    EXPECT_EQ(expanded(hits, expansion::AutoMerge{3, 7}), hits);
    EXPECT_EQ(expanded(hits, expansion::AutoMerge{4, 100}), hits);
}

TEST_F(HitExpansionTest, AStoreThatCannotBeReadLeavesTheHitsWithAWarning) {
    // A folder stands at the database path, so SQLite cannot open it as a file. The hits must
    // survive the failure, with the warning as the last captured event.
    config.metadata_store =
        razuvod::rag::metadata_store::Sqlite{(dir.path() / "not-a-db").string()};
    std::filesystem::create_directories(dir.path() / "not-a-db");
    const std::vector<Hit> hits = {hit_of(a[2], 1.0f)};
    EXPECT_EQ(expanded(hits, expansion::FullParent{}), hits);
    EXPECT_EQ(events().back(),
              (log::testing::CapturedEvent{
                  log::Level::Warn, std::string(RETRIEVAL_LOG_TARGET),
                  "parent expansionに失敗したため、展開前のヒットへフォールバックします"}));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::retrieval
