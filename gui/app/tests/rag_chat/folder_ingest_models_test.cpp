// The folder jobs over the real retrieval loop and library, with the generated retrieval models
// in place of the built-in ones.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "json/writer.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag_chat/sources/folder/folder_ingest.hpp"
#include "rag_loop_fixture.hpp"
#include "services/event_loop/rag/corpus_rag_searcher.hpp"
#include "testing/built_in_rag_models.hpp"

namespace razuvod::app::rag_chat::sources::folder {
namespace {

using testing::ok;
using testing::progress;
namespace fs = std::filesystem;

// Replaces just the searcher factory of the loop fixture, so the jobs run as in the other folder
// tests but fill a corpus on disk. The tests then check that corpus through its own SQLite file.
class FolderIngestWithModels : public testing::RagLoopTest {
  protected:
    engine::RagSearcherFactory searcher_factory() override {
        test_support::install_built_in_rag_models(dir.path() / "data", "rag_echo_256.onnx");
        // The key path is captured by value because the factory is used after this function has
        // returned.
        return engine::corpus_searcher_factory(
            [key = dir.path() / "rag_index.key"]() -> Result<fs::path> { return key; });
    }

    // The documents the corpus's item-metadata store holds chunks of.
    std::set<std::string> stored_doc_ids(const fs::path& root) {
        // This opens the file apart from the job's own access to it, so the tests first wait for
        // the job's last event.
        sqlite::Connection connection = ok(sqlite::Connection::open(
            razuvod::rag::corpus::corpus_folder(root) / "item_meta.sqlite"));
        // A document can be stored as several chunks; DISTINCT makes the result count documents.
        sqlite::Statement statement =
            ok(connection.prepare("SELECT DISTINCT doc_id FROM rag_items"));
        std::set<std::string> ids;
        while (ok(statement.step())) {
            ids.insert(ok(statement.text_at(0)));
        }
        return ids;
    }
    // The stored documents whose id names the file.
    static std::size_t naming(const std::set<std::string>& ids, std::string_view file) {
        // An id is matched by containing the file name. The zero-padded names keep one file's name
        // from being part of another's.
        return static_cast<std::size_t>(
            std::ranges::count_if(ids, [&](const std::string& id) { return id.contains(file); }));
    }
};

TEST_F(FolderIngestWithModels, EverySliceStaysAndARemovedFileLeavesTheCorpus) {
    const fs::path root = text_folder("docs", 45);
    const std::int64_t source = add_folder_source(root);

    spawn_ingest(page.app, db, source, root.string());
    ASSERT_EQ(progress_until_end().back(), progress(45, 45, source, root, "done"));
    const std::set<std::string> all = stored_doc_ids(root);
    EXPECT_EQ(all.size(), 45U);
    // These names lie at batch edges: with 45 files in batches of 20, 20 and 5, doc000 and doc019
    // bound the first batch, doc020 opens the second and doc044 closes the last. If a later batch
    // replaced the earlier ones, the first three would be missing.
    for (const std::string file : {"doc000.txt", "doc019.txt", "doc020.txt", "doc044.txt"}) {
        EXPECT_EQ(naming(all, file), 1U) << file;
    }

    // The second job works on the corpus the first one left, so doc007's chunks are still stored
    // when it starts and the job itself has to take them out.
    fs::remove(root / "doc007.txt");
    spawn_ingest(page.app, db, source, root.string());
    ASSERT_EQ(progress_until_end().back(), progress(44, 44, source, root, "done"));
    EXPECT_EQ(stored_doc_ids(root).size(), 44U);
    EXPECT_EQ(naming(stored_doc_ids(root), "doc007.txt"), 0U);

    // The reindex starts from a new corpus, so here doc030 must simply not come back.
    fs::remove(root / "doc030.txt");
    spawn_reindex_folder_ingest(page.app, db, source, root.string());
    ASSERT_EQ(progress_until_end().back(), progress(43, 43, source, root, "done"));
    const std::set<std::string> reindexed = stored_doc_ids(root);
    EXPECT_EQ(reindexed.size(), 43U);
    EXPECT_EQ(naming(reindexed, "doc030.txt"), 0U);
    EXPECT_EQ(source_row(source).first, "ready");
}

// The corpus keeps its approximate index from two chunks on, so that every job builds it.
TEST_F(FolderIngestWithModels, AJobBuildsTheVectorIndexOnceAfterItsLastBatch) {
    const fs::path root = text_folder("docs", 45);
    const std::int64_t source = add_folder_source(root);
    const fs::path corpus = razuvod::rag::corpus::corpus_folder(root);
    // The folder, the configuration and the layout mark are all written before the first job, so
    // that the job meets an existing corpus with this low index threshold.
    fs::create_directories(corpus);
    razuvod::rag::RagConfig config = razuvod::rag::RagConfig::defaults();
    config.vector_store = razuvod::rag::vector_store::Persistent{
        .uri = (corpus / "vectors").string(),
        .table = "docs",
        .dim = 256,
        .vector_search_policy = razuvod::rag::search_policy::Auto{.exact_below_chunks = 2}};
    std::string text;
    json::Writer writer(text);
    write_json(writer, config);
    std::ofstream(corpus / "config.json") << text;
    ok(razuvod::rag::corpus::mark_corpus_layout_current(root));
    // Builds are counted by their log message over the whole test, so the expected numbers are
    // running totals: 1, 1, then 2. The text has to match the logged message exactly as far as it
    // goes, or the count stays at 0.
    const auto builds = [&] { return sink->count("IVF-HNSW (SQ) index built for column vector"); };

    spawn_ingest(page.app, db, source, root.string());
    ASSERT_EQ(progress_until_end().back(), progress(45, 45, source, root, "done"));
    // The 45 files arrive as 20, 20 and 5; a build after each batch would give 3.
    EXPECT_EQ(builds(), 1u) << "three batches";

    spawn_ingest(page.app, db, source, root.string());
    ASSERT_EQ(progress_until_end().back(), progress(45, 45, source, root, "done"));
    EXPECT_EQ(builds(), 1u) << "nothing changed";

    fs::remove(root / "doc007.txt");
    spawn_ingest(page.app, db, source, root.string());
    ASSERT_EQ(progress_until_end().back(), progress(44, 44, source, root, "done"));
    // Removing a file counts as a change even though no new text was added, so the total rises
    // from 1 to 2.
    EXPECT_EQ(builds(), 2u) << "a file pruned";
}

}  // namespace
}  // namespace razuvod::app::rag_chat::sources::folder
