/*
 * Exercises the folder commands that ensure a corpus, ingest a directory, retrieve hits and
 * prepare a layout, together with the background ingest job that shares their lock. The fixture's
 * log shows which steps reached the loop and in what order, while its page collects the progress
 * events. Retrieval and ingestion depend on an engine, and retrieval also on a corpus that was
 * ensured or built before; preparing a layout needs neither.
 */
#include "rag/folder_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/tree.hpp"
#include "json/writer.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag_chat/sources/folder/folder_ingest.hpp"
#include "rag_lock/rag_op_mutex.hpp"
#include "rag_loop_fixture.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::progress;
namespace fs = std::filesystem;
namespace corpus = razuvod::rag::corpus;

// The JSON text as written, keys in the writer's order.
template <class T>
std::string json_text(const T& value) {
    std::string text;
    razuvod::json::Writer writer(text);
    write_json(writer, value);
    return text;
}
// Parses the written text again, for tests that look up single keys and do not care about their
// order.
template <class T>
json::Tree json_of(const T& value) {
    return json::Tree::parse(json_text(value));
}

// The other fields follow from the chunk name, so "a" gives "doc-a" and "text of a". The scores
// used here, 0.5 and 0.25, are exact in binary, so they print as the same short decimals.
razuvod::rag::Hit hit(std::string chunk, float score, std::optional<std::string> snippet) {
    razuvod::rag::Hit found;
    found.chunk_id = chunk;
    found.doc_id = "doc-" + chunk;
    found.text = "text of " + chunk;
    found.score = score;
    found.snippet_html = std::move(snippet);
    return found;
}

class FolderCommands : public testing::RagLoopTest {
  protected:
    FolderCommands() {
        answers["question"] = {hit("a", 0.5F, "<mark>a</mark>"), hit("b", 0.25F, std::nullopt)};
    }
};

TEST_F(FolderCommands, IngestsADirectoryInBatchesWithoutASourceAndWithoutAFinalEvent) {
    const fs::path root = text_folder("docs", 45);
    ASSERT_TRUE(rag_ensure(root.string(), true).has_value());

    const auto ingested = rag_ingest_dir(root.string(), {"txt"}, page.app);

    ASSERT_TRUE(ingested.has_value());
    EXPECT_EQ(ingested->value, 45U);
    std::vector<json::Tree> events;
    // Five events are due for 45 files: one before the files are counted, with a total of 0, one
    // once the total is known, and one after each batch of 20, 20 and 5.
    for (int index = 0; index < 5; ++index) {
        events.push_back(next_progress());
    }
    EXPECT_THAT(events, ElementsAre(progress(0, 0, std::nullopt, root, "enumerating"),
                                    progress(45, 0, std::nullopt, root, "extracting"),
                                    progress(45, 20, std::nullopt, root, "ingesting"),
                                    progress(45, 40, std::nullopt, root, "ingesting"),
                                    progress(45, 45, std::nullopt, root, "ingesting")));
    // Nothing follows the last batch: the command's return value reports the end, whereas the job
    // in the last test closes with a "done" event.
    EXPECT_THAT(page.page->rest(), IsEmpty());
    EXPECT_THAT(log->entries(),
                ElementsAre("build", "ingest 20", "ingest 20", "ingest 5", "index"));
    EXPECT_FALSE(testing::ok(corpus::corpus_needs_reindex(root)));
}

TEST_F(FolderCommands, IngestingAFolderWithoutMatchingFilesTakesNoLock) {
    const fs::path root = text_folder("docs", 3);
    {
        // The command would wait here for ever if it took the lock.
        const rag_lock::RagOpGuard held = rag_lock::lock_rag_op();
        // The command runs as a task of its own while this thread holds the lock, and the join
        // lies inside the same block, so the guard is released only after the command has
        // returned.
        auto task =
            rt::spawn("ingest", [&] { return rag_ingest_dir(root.string(), {"pdf"}, page.app); });
        auto joined = task.join();
        // Two results are nested here: the outer one tells whether the task itself ran through,
        // the inner one is the command's own.
        ASSERT_TRUE(joined.has_value());
        ASSERT_TRUE(joined->has_value());
        EXPECT_EQ((*joined)->value, 0U);
    }
    EXPECT_EQ(next_progress(), progress(0, 0, std::nullopt, root, "enumerating"));
    EXPECT_THAT(page.page->rest(), IsEmpty());
    // With nothing to ingest, the command leaves no corpus folder behind either.
    EXPECT_FALSE(fs::exists(corpus::corpus_folder(root)));
}

TEST_F(FolderCommands, RetrievesTheLoopsHitsInTheFrontEndsForm) {
    ASSERT_TRUE(rag_ensure(text_folder("docs", 1).string(), true).has_value());

    const auto hits = rag_retrieve("question", Usize{5});

    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 2U);
    EXPECT_EQ((*hits)[0].chunk_id, "a");
    // A snippet becomes a HighlightHtml locator; the second hit has no snippet and so gets no
    // locator.
    EXPECT_EQ((*hits)[0].locator,
              rag::FrontendLocator{rag::FrontendLocator::HighlightHtml{"<mark>a</mark>"}});
    EXPECT_EQ((*hits)[1].chunk_id, "b");
    EXPECT_EQ((*hits)[1].locator, std::nullopt);
}

// Compares the exact text, because the key order and the explicit null for a missing locator are
// part of the form; the key is not left out.
TEST(FrontendHitForm, AHitIsWrittenWithItsSnippetAsLocatorOrNull) {
    EXPECT_EQ(json_text(rag::map_hit(hit("a", 0.5F, "<mark>a</mark>"))),
              R"({"chunkId":"a","docId":"doc-a","text":"text of a","score":0.5,)"
              R"("locator":{"HighlightHtml":"<mark>a</mark>"}})");
    EXPECT_EQ(json_text(rag::map_hit(hit("b", 0.25F, std::nullopt))),
              R"({"chunkId":"b","docId":"doc-b","text":"text of b","score":0.25,"locator":null})");
}

// No corpus has been ensured here, so the loop's own error must reach the caller as kind Engine
// with its message unchanged.
TEST_F(FolderCommands, RetrievingBeforeAnyEnsureIsTheLoopsNotInitialized) {
    const auto hits = rag_retrieve("question", Usize{5});

    ASSERT_FALSE(hits.has_value());
    EXPECT_EQ(hits.error().error().kind(), Error::Kind::Engine);
    EXPECT_EQ(hits.error().message(), "Not initialized: RAG");
}

TEST_F(FolderCommands, PreparesALayoutInMemoryOrOnDiskWithoutAMeetingGraphKey) {
    const fs::path root = text_folder("docs", 1);

    const auto in_memory = rag_prepare_layout(root.string(), false);
    const auto on_disk = rag_prepare_layout(root.string(), true);

    ASSERT_TRUE(in_memory.has_value());
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_NE(in_memory->vector_store, on_disk->vector_store);
    EXPECT_EQ(json_of(in_memory->vector_store)["type"], "memory");
    EXPECT_EQ(json_of(on_disk->vector_store)["uri"],
              (corpus::corpus_folder(root) / "vectors").string());
    // Checks that the key is absent, which a lookup could confuse with a key whose value is null.
    EXPECT_FALSE(json_of(*on_disk).contains("meetingGraph"));
}

// The folder holds one matching file on purpose: with none, ingesting would return 0 early, as in
// the test without matching files, and never reach the missing engine.
TEST_F(FolderCommands, WithoutAnEngineTheLayoutIsPreparedButEnsuringFailsWithTheEngineError) {
    const fs::path root = text_folder("docs", 1);
    remove_engine();

    EXPECT_TRUE(rag_prepare_layout(root.string(), true).has_value());
    const auto ensured = rag_ensure(root.string(), true);
    const auto ingested = rag_ingest_dir(root.string(), {"txt"}, page.app);
    const auto retrieved = rag_retrieve("question", Usize{5});

    for (const CommandError* error : {&ensured.error(), &ingested.error(), &retrieved.error()}) {
        EXPECT_EQ(error->error().kind(), Error::Kind::Engine);
        EXPECT_EQ(error->message(), "Engine has not been initialized yet");
    }
}

TEST_F(FolderCommands, ARetrievalWaitsForARunningIngestJob) {
    const fs::path root = text_folder("docs", 45);
    const std::int64_t source = add_folder_source(root);
    log->hold_next_ingest();
    rag_chat::sources::folder::spawn_ingest(page.app, db, source, root.string());
    // The job must be inside its first batch, and so hold the lock, before the retrieval starts;
    // otherwise the retrieval could run first and find no corpus.
    log->wait_until_ingest_held();

    auto retrieval = rt::spawn("retrieve", [] { return rag_retrieve("question", Usize{5}); });
    log->release_ingest();

    EXPECT_EQ(progress_until_end().back(), progress(45, 45, source, root, "done"));
    auto retrieved = retrieval.join();
    ASSERT_TRUE(retrieved.has_value());
    EXPECT_TRUE(retrieved->has_value());
    // The order is the proof: "retrieve question" comes after every step of the job, although it
    // was requested during the first batch. Unlike the directory command, the job also prunes
    // before it indexes.
    EXPECT_THAT(log->entries(), ElementsAre("build", "ingest 20", "ingest 20", "ingest 5",
                                            "prune 45", "index", "retrieve question"));
}

}  // namespace
}  // namespace razuvod::app::commands::bodies
