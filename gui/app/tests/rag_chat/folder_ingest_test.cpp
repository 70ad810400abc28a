/*
 * Runs the folder ingest and reindex jobs and checks them from three sides: the progress events
 * the page receives, the requests the engine's log records, and the status and report left behind.
 * A typical test writes files, adds a source row, spawns a job and drains the events to the last
 * one. Only then does it read the log and the row, because the job runs apart from the test. Where
 * the moment matters, the page holds an event, which stops the job at a known point until the test
 * releases it.
 */
#include "rag_chat/sources/folder/folder_ingest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <future>

#include "chat_fixture.hpp"
#include "commands/system.hpp"
#include "json/tree.hpp"
#include "llm/llm_maps.hpp"
#include "meeting_record_fixture.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/ingest_report_files.hpp"
#include "rag_chat/sources/commands/engine_source_jobs.hpp"
#include "rag_chat/sources/commands/source_commands.hpp"
#include "rag_lock/rag_op_mutex.hpp"
#include "rag_loop_fixture.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::rag_chat::sources::folder {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ok;
using testing::progress;
namespace fs = std::filesystem;
namespace corpus = razuvod::rag::corpus;

// Adds the two path lists that the prune checks compare: the files now on disk and the files the
// latest prune was told to keep.
class FolderIngest : public testing::RagLoopTest {
  protected:
    // The canonical paths of the folder's files, in name order.
    static std::vector<std::string> file_paths(const fs::path& root) {
        std::vector<std::string> paths;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.is_regular_file()) {
                // Kept paths are compared as strings, so both sides need the same canonical form;
                // a temporary folder reached through a symbolic link would otherwise differ.
                paths.push_back(fs::canonical(entry.path()).string());
            }
        }
        // directory_iterator gives no fixed order, so sorting is what makes the list comparable.
        std::ranges::sort(paths);
        return paths;
    }
    // An empty result means either that no prune happened or that one kept nothing; a test that
    // must tell these apart also looks at the log.
    std::vector<std::string> pruned_paths() const {
        const auto pruned = corpora.pruned();
        return pruned.empty() ? std::vector<std::string>{} : pruned.back().kept_paths;
    }
};

TEST_F(FolderIngest, IngestsFortyFiveFilesInBatchesOfTwentyThenPrunesOnce) {
    const fs::path root = text_folder("docs", 45);
    const std::int64_t source = add_folder_source(root);

    spawn_ingest(page.app, db, source, root.string());

    // The first number is the total and the second the files done. The total is 0 while
    // enumerating because the files have not been counted yet, and then the done count climbs 20,
    // 40, 45.
    EXPECT_THAT(progress_until_end(), ElementsAre(progress(0, 0, source, root, "enumerating"),
                                                  progress(45, 0, source, root, "extracting"),
                                                  progress(45, 20, source, root, "ingesting"),
                                                  progress(45, 40, source, root, "ingesting"),
                                                  progress(45, 45, source, root, "ingesting"),
                                                  progress(45, 45, source, root, "done")));
    // The order matters: the prune and the index request come once each, after the last batch, and
    // not per batch.
    EXPECT_THAT(log->entries(),
                ElementsAre("build", "ingest 20", "ingest 20", "ingest 5", "prune 45", "index"));
    for (const auto& ingested : corpora.ingested()) {
        // Each batch carries only some of the folder's files, so it is sent as Partial; files
        // missing from a batch are not to be taken as deleted. Removal is left to the single prune
        // at the end.
        EXPECT_EQ(ingested.scope, razuvod::rag::IngestScope::Partial);
    }
    EXPECT_EQ(pruned_paths(), file_paths(root));
    EXPECT_EQ(source_row(source), std::pair(std::string("ready"), root.string()));
    const auto report = ok(corpus::read_ingest_report(root));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->total_files, 45U);
    EXPECT_EQ(report->indexed_files, 45U);
}

// The 1050 files make 21 batches of 50, so the report is due at 500, 1000 and, for the last batch,
// 1050 files.
TEST_F(FolderIngest, AReindexWritesItsReportAfterBatchesTenTwentyAndTwentyOne) {
    const fs::path root = text_folder("docs", 1050);
    const std::int64_t source = add_folder_source(root);
    // If this old report survived the reindex, the early readings below would hold a value instead
    // of nullopt.
    ok(corpus::write_ingest_report(root, razuvod::rag::ingest::IngestLoadReport{
                                             .total_files = 1}));  // thrown away with the corpus

    // Each event is held while the report file is read, so the reading sees the job between
    // two batches.
    page.page->hold_next();
    // Started on a task of its own, which leaves this thread free to read and release the held
    // events.
    auto job = rt::spawn("reindex",
                         [&] { spawn_reindex_folder_ingest(page.app, db, source, root.string()); });
    std::vector<std::optional<std::uint64_t>> indexed_at_batch;
    for (;;) {
        const json::Tree event = json::Tree::parse(page.page->wait_until_held().payload_json);
        if (event["phase"] == "ingesting") {
            const auto report = ok(corpus::read_ingest_report(root));
            indexed_at_batch.push_back(report ? std::optional(report->indexed_files)
                                              : std::nullopt);
        }
        // A failed job also ends the loop, so it shows up as a wrong last event and not as an
        // endless wait.
        const bool last = event["phase"] == "done" || event["phase"] == "failed";
        if (!last) {
            // The next hold is requested before the current event is released; the other way
            // round, the job could send its next event in between and the loop would miss it.
            page.page->hold_next();
        }
        page.page->release();
        if (last) {
            EXPECT_EQ(event, progress(1050, 1050, source, root, "done"));
            break;
        }
    }
    ASSERT_TRUE(job.join().has_value());

    // One reading per batch: none for batches 1 to 9, 500 for batches 10 to 19, 1000 at batch 20
    // and 1050 at batch 21, which makes 9 + 10 + 1 + 1 = 21. The value at batch 10 is already 500,
    // so the report is written before that batch's event is sent.
    std::vector<std::optional<std::uint64_t>> expected(9, std::nullopt);
    expected.insert(expected.end(), 10, 500);
    expected.push_back(1000);
    expected.push_back(1050);
    EXPECT_EQ(indexed_at_batch, expected);
    EXPECT_EQ(std::ranges::count(log->entries(), std::string("ingest 50")), 21);
    const std::vector<std::string> requests = log->entries();
    EXPECT_THAT(std::vector(requests.end() - 2, requests.end()), ElementsAre("prune 1050", "index"));
}

// Both jobs end ready, but they differ in what they leave: an ingest makes no corpus at all, while
// a reindex still builds an empty one whose layout is current.
TEST_F(FolderIngest, AnEmptyFolderEndsReadyAtOnce) {
    struct Case {
        std::string job;
        bool corpus_made;
        std::vector<std::string> requests;
    };
    for (const Case& c : {Case{"ingest", false, {}}, Case{"reindex", true, {"build"}}}) {
        SCOPED_TRACE(c.job);
        const fs::path root = text_folder(c.job, 0);
        // The folder is not literally empty: the file is there to be skipped, and the total has to
        // stay 0.
        std::ofstream(root / "notes.csv") << "not a wanted extension";
        const std::int64_t source = add_folder_source(root);
        if (c.job == "ingest") {
            spawn_ingest(page.app, db, source, root.string());
        } else {
            spawn_reindex_folder_ingest(page.app, db, source, root.string());
        }

        EXPECT_THAT(progress_until_end(), ElementsAre(progress(0, 0, source, root, "enumerating"),
                                                      progress(0, 0, source, root, "done")));
        EXPECT_EQ(source_row(source).first, "ready");
        EXPECT_EQ(fs::exists(corpus::corpus_folder(root)), c.corpus_made);
        if (c.corpus_made) {
            EXPECT_FALSE(ok(corpus::corpus_needs_reindex(root)));
        }
        // The log is shared by both cases. Comparing it whole works because the ingest case, which
        // runs first, adds nothing to it.
        EXPECT_EQ(log->entries(), c.requests);
    }
}

// Unlike a folder that was never ingested, this one already has a corpus with three files in it,
// so the job has to prune with an empty list of kept paths.
TEST_F(FolderIngest, AFolderEmptiedSinceItsLastJobKeepsNoFile) {
    const fs::path root = text_folder("docs", 3);
    const std::int64_t source = add_folder_source(root);
    spawn_ingest(page.app, db, source, root.string());
    (void)progress_until_end();
    const std::vector<std::string> first = log->entries();
    ASSERT_GE(first.size(), 2u);
    ASSERT_THAT(std::vector(first.end() - 2, first.end()), ElementsAre("prune 3", "index"));
    // file_paths returns a finished list, so no directory iterator is open while the files are
    // being removed.
    for (const std::string& path : file_paths(root)) {
        fs::remove(path);
    }

    spawn_ingest(page.app, db, source, root.string());

    EXPECT_THAT(progress_until_end(), ElementsAre(progress(0, 0, source, root, "enumerating"),
                                                  progress(0, 0, source, root, "done")));
    // This is the check that the prune really ran, since pruned_paths() would be empty without one
    // too. It also shows that no index request follows.
    EXPECT_EQ(log->entries().back(), "prune 0");
    EXPECT_THAT(pruned_paths(), IsEmpty());
    EXPECT_EQ(source_row(source).first, "ready");
}

// The names put all 20 blank files in the first batch and the 5 files with text in the second, as
// "a" sorts before "b".
TEST_F(FolderIngest, ABatchWithoutDocumentsSendsNothingAndStillAdvances) {
    const fs::path root = dir.path() / "docs";
    fs::create_directories(root);
    for (int index = 0; index < 20; ++index) {
        std::ofstream(root / ("a" + std::to_string(100 + index) + ".txt"));  // blank
    }
    for (int index = 0; index < 5; ++index) {
        std::ofstream(root / ("b" + std::to_string(index) + ".txt")) << "本文 " << index;
    }
    const std::int64_t source = add_folder_source(root);

    spawn_ingest(page.app, db, source, root.string());

    const std::vector<json::Tree> events = progress_until_end();
    // Events 0 and 1 are enumerating and extracting, so this is the first batch. It counts files
    // handled and not documents sent, hence 20 although the log shows no request for it.
    EXPECT_EQ(events[2], progress(25, 20, source, root, "ingesting"));
    EXPECT_EQ(events[3], progress(25, 25, source, root, "ingesting"));
    EXPECT_EQ(events.back(), progress(25, 25, source, root, "done"));
    // The prune keeps 5 paths and not 25: blank files are not among those kept.
    EXPECT_THAT(log->entries(), ElementsAre("build", "ingest 5", "prune 5", "index"));
}

TEST_F(FolderIngest, AFailedJobEndsInErrorAndPrunesNothing) {
    struct Case {
        std::string name;
        bool engine;
        std::vector<std::string> requests;
    };
    // The case without an engine comes last because nothing in the loop puts the engine back.
    for (const Case& c :
         {Case{"loop refuses the second slice", true, {"build", "ingest 20", "ingest 20"}},
          Case{"no engine", false, {}}}) {
        SCOPED_TRACE(c.name);
        const fs::path root = text_folder(c.name, 45);
        // The row's path deliberately differs from the folder given to the job, so the check below
        // can show that a failed job leaves the stored path alone.
        const std::int64_t source = add_folder_source(dir.path() / "stored");
        // The log and its entries carry over between cases, so each case compares only what was
        // added after this point.
        const std::size_t logged_before = log->entries().size();
        // One ingest request succeeds and the next is refused. The refused one is logged as well,
        // which is why the first case expects "ingest 20" twice.
        log->fail_ingest_after(1);
        if (!c.engine) {
            remove_engine();
        }

        spawn_ingest(page.app, db, source, root.string());

        // The failure event carries 0 and 0 even when, as in the first case, 20 files had already
        // gone in.
        EXPECT_EQ(progress_until_end().back(), progress(0, 0, source, root, "failed"));
        EXPECT_EQ(source_row(source),
                  std::pair(std::string("error"), (dir.path() / "stored").string()));
        const std::vector<std::string> entries = log->entries();
        EXPECT_EQ(std::vector(entries.begin() + static_cast<std::ptrdiff_t>(logged_before),
                              entries.end()),
                  c.requests);
        EXPECT_THAT(corpora.pruned(), IsEmpty());
        EXPECT_THAT(events(),
                    ::testing::Contains(::testing::Field(&log::testing::CapturedEvent::message,
                                                         "Failed to ingest RAG source")));
    }
}

TEST_F(FolderIngest, AStatusThatCannotBeSavedEndsFailedWithTheRowStillIndexing) {
    const fs::path root = text_folder("docs", 3);
    const std::int64_t source = add_folder_source(root);
    // The trigger aborts every update to a status other than 'indexing', so neither "ready" nor
    // "error" can be stored, while the job's move to 'indexing' still passes. It is part of the
    // database itself and so applies to the job's connections too.
    ok(ok(db.open()).execute_batch(
        "CREATE TRIGGER refuse_final_status BEFORE UPDATE OF ingest_status ON rag_sources "
        "WHEN NEW.ingest_status != 'indexing' BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    spawn_ingest(page.app, db, source, root.string());

    // All three files were ingested before the save failed, so the event keeps the counts 3 and 3,
    // unlike the 0 and 0 of a job that fails while ingesting.
    EXPECT_EQ(progress_until_end().back(), progress(3, 3, source, root, "failed"));
    EXPECT_EQ(source_row(source).first, "indexing");
}

TEST_F(FolderIngest, AReindexCommandAnswersAtOnceWhileItsJobWaitsForTheSearcherLock) {
    // Registers the engine-backed jobs, so the command starts a real reindex job.
    page.app.state->manage<SourceJobs>(std::make_shared<EngineSourceJobs>());
    SessionHistory history(dir.path() / "transcripts");
    const fs::path root = text_folder("docs", 3);
    const std::int64_t source = add_folder_source(root);

    // Kept in an optional so that reset() can give up the lock at a chosen moment, before the end
    // of the scope.
    std::optional<rag_lock::RagOpGuard> searching(rag_lock::lock_rag_op());
    // The command runs on another thread, because this one holds the lock and has to be able to
    // time the wait.
    auto command = std::async(std::launch::async, [&] {
        return commands::bodies::rag_sources_reindex(db, *history.state, source, page.app);
    });
    // Bounded only so that a command that waits for its job fails the test instead of hanging.
    const bool answered_at_once =
        command.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The lock is given up before the result is judged. A command stuck behind it could then still
    // finish, and get() below would not block for good.
    searching.reset();
    EXPECT_TRUE(answered_at_once);
    // The answer was formed while the job could not pass the lock, so it says Indexing; the row
    // turns "ready" only after the job's last event.
    EXPECT_EQ(answered(command.get()).ingest_status, db::RagSourceStatus::Indexing);

    EXPECT_EQ(progress_until_end().back(), progress(3, 3, source, root, "done"));
    EXPECT_EQ(source_row(source).first, "ready");
}

TEST_F(FolderIngest, AFolderThatIsGoneFailsTheJobAndIsNotMadeAgain) {
    for (const std::string job : {"ingest", "reindex"}) {
        SCOPED_TRACE(job);
        const fs::path root = dir.path() / ("gone-" + job);
        const std::int64_t source = add_folder_source(root);
        if (job == "ingest") {
            spawn_ingest(page.app, db, source, root.string());
        } else {
            spawn_reindex_folder_ingest(page.app, db, source, root.string());
        }

        EXPECT_THAT(progress_until_end(), ElementsAre(progress(0, 0, source, root, "enumerating"),
                                                      progress(0, 0, source, root, "failed")));
        EXPECT_EQ(source_row(source).first, "error");
        // The corpus lives under the source folder, so creating its directories without a check
        // would bring the deleted folder back.
        EXPECT_FALSE(fs::exists(root));
    }
    // Neither job gets as far as a "build" request.
    EXPECT_THAT(log->entries(), IsEmpty());
}

TEST_F(FolderIngest, FinalizingTheSystemDoesNotWaitForARunningJob) {
    page.app.state->manage(std::make_shared<llm::LlmTaskAssigner>());
    page.app.state->manage(std::make_shared<llm::LlmEventSenders>());
    const fs::path root = text_folder("docs", 45);
    const std::int64_t source = add_folder_source(root);
    page.page->hold_next();  // enumerating
    spawn_ingest(page.app, db, source, root.string());
    // Two rounds let the enumerating and extracting events through, each with the next hold
    // already in place. The event left held is the one for the first 20 files.
    for (int held = 0; held < 2; ++held) {  // up to the first ingesting event
        page.page->wait_until_held();
        page.page->hold_next();
        page.page->release();
    }
    EXPECT_EQ(json::Tree::parse(page.page->wait_until_held().payload_json),
              progress(45, 20, source, root, "ingesting"));

    // The job is stopped inside its held event, and the release comes only after this call. If
    // finalizing waited for the job, the test would never get past this line.
    ASSERT_TRUE(commands::bodies::finalize_system(page.app).has_value());
    page.page->release();

    const std::vector<json::Tree> events = progress_until_end();
    // Once released, the job fails without sending its second batch, so the log ends at the first
    // "ingest 20".
    EXPECT_EQ(events.back(), progress(0, 0, source, root, "failed"));
    EXPECT_EQ(source_row(source).first, "error");
    EXPECT_THAT(log->entries(), ElementsAre("build", "ingest 20"));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::sources::folder
