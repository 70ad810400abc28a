// The meeting-record and collection jobs over the real engine with scripted searchers, on
// session databases written through the transcript store.

#include "rag_chat/sources/meeting_record/jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "meeting_record_fixture.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_chat/sources/commands/engine_source_jobs.hpp"
#include "rag_chat/sources/commands/source_commands.hpp"
#include "rag_chat/sources/meeting_record/collection_state.hpp"
#include "rag_chat/sources/meeting_record/roots.hpp"
#include "rag_lock/rag_op_mutex.hpp"
#include "rag_loop_fixture.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

using app::testing::progress;
using ::testing::ElementsAre;

// Each test adds sessions to the history, inserts a source row, builds a job from both and runs it
// directly. The outcome is read from the progress events on the page, the source row, the corpus
// folder and the log of the scripted searcher.
class MeetingRecordJobs : public app::testing::RagLoopTest {
  protected:
    // The data folder is resolved once per process: every test of the program shares it.
    static void SetUpTestSuite() {
        // Static, so that the folder outlasts this function and stays valid for the path resolved
        // from it.
        static test_support::TempDir data{"razuvod-record-jobs-data"};
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }

    // A source row of the kind, with its stored path, status and reference; its id.
    std::int64_t add_source(std::string_view kind, const fs::path& path, std::string_view status,
                            std::string_view source_ref) {
        auto connection = test_support::ok(db.open());
        test_support::ok(connection.execute(
            "INSERT INTO rag_sources (name, type, path, pinned, created_at, ingest_status, "
            "source_ref) VALUES ('m', ?, ?, 0, 't', ?, ?)",
            kind, path.string(), status, source_ref));
        // The last row id belongs to a connection, so it is read from the one that made the
        // insert.
        return connection.last_insert_rowid();
    }

    // The history entry is read here, while the job is being built, so the session has to be added
    // first.
    MeetingRecordJob job_for(std::int64_t source_id, const fs::path& root,
                             const std::string& session_id) {
        return {.source_id = source_id,
                .root = root,
                .session_id = session_id,
                .entry = test_support::ok(
                    load_meeting_record_history_entry(*history.state, session_id))};
    }

    // Takes the history entries as they are at this moment; sessions added later need a new job.
    // With reset set, the run rebuilds the collection and does not depend on the old state file.
    CollectionJob collection_job(std::int64_t source_id, bool reset) {
        return {
            .source_id = source_id,
            .root = collection_root,
            .entries = test_support::ok(load_all_meeting_record_history_entries(*history.state)),
            .reset = reset};
    }

    // Fails the test if the state cannot be read, so it is for use after a run that succeeded.
    std::set<std::string> state_ids() {
        return test_support::ok(read_meeting_record_collection_state(collection_root))
            .indexed_session_ids;
    }

    int warnings(std::string_view message) {
        int found = 0;
        for (const auto& event : events()) {
            // The comparison adds 1 or 0. Events pile up over a test, so after two runs the count
            // covers both.
            found += event.message == message;
        }
        return found;
    }

    SessionHistory history{dir.path() / "transcripts"};
    // Only a path: the folder is not created here, and a test that needs something in it
    // beforehand has to make it.
    fs::path collection_root = dir.path() / "collections" / "all";
};

TEST_F(MeetingRecordJobs, ASessionsMinutesGoIntoAFreshCorpusInSlices) {
    // One final summary and nine partial ones, ten in all, which is more than one slice of eight.
    // The partial ones cover seconds 0 to 5, 10 to 15 and so on up to 80 to 85.
    std::vector<StoredSummary> summaries = {{"最終", true}};
    for (int i = 0; i < 9; ++i) {
        summaries.push_back({"分割", false, 10.0 * i, 10.0 * i + 5});
    }
    history.add_session(SESSION_A, "定例会", summaries);
    const fs::path root = dir.path() / "records" / "a";
    // A leftover of an earlier corpus, there to show that the run starts with an empty one.
    fs::create_directories(root / ".razuvod_rag" / "stale");
    const std::int64_t source = add_source("meetingrecord", root, "idle", SESSION_A);

    run_meeting_record_ingest(page.app, db, job_for(source, root, SESSION_A));

    // The first number is the total and the second the count done. The total is 0 until the
    // summaries have been read, then 10; the count moves with each slice, from 0 to 8 to 10.
    EXPECT_THAT(progress_until_end(), ElementsAre(progress(0, 0, source, root, "enumerating"),
                                                  progress(10, 0, source, root, "extracting"),
                                                  progress(10, 0, source, root, "ingesting"),
                                                  progress(10, 8, source, root, "ingesting"),
                                                  progress(10, 10, source, root, "ingesting"),
                                                  progress(10, 10, source, root, "done")));
    // The searcher is built once, takes slices of 8 and 2, and is indexed once after the last
    // slice, not after each.
    EXPECT_THAT(log->entries(), ElementsAre("build", "ingest 8", "ingest 2", "index"));
    EXPECT_EQ(source_row(source), std::pair(std::string("ready"), root.string()));
    EXPECT_FALSE(fs::exists(root / ".razuvod_rag" / "stale")) << "the old corpus is gone";
    EXPECT_TRUE(fs::exists(root / ".razuvod_rag" / "version.json"));
}

TEST_F(MeetingRecordJobs, ASessionWithoutMinutesFailsItsJob) {
    history.add_session(SESSION_A, "空", {});
    const fs::path root = dir.path() / "records" / "a";
    // The stored path differs from the job's root, so the last check can show that a failed job
    // leaves the path as it was.
    const std::int64_t source = add_source("meetingrecord", dir.path() / "old", "idle", SESSION_A);
    run_meeting_record_ingest(page.app, db, job_for(source, root, SESSION_A));
    // The job fails while enumerating, so no "extracting" event appears.
    EXPECT_THAT(progress_until_end(), ElementsAre(progress(0, 0, source, root, "enumerating"),
                                                  progress(0, 0, source, root, "failed")));
    EXPECT_EQ(source_row(source), std::pair(std::string("error"), (dir.path() / "old").string()));
}

// Three sessions, one without minutes: the first run indexes two and warns of the third; the
// second skips the two, warns again and ingests nothing.
TEST_F(MeetingRecordJobs, TheCollectionAddsOnlySessionsItsStateLacks) {
    history.add_session(SESSION_A, "a", {{"a", true}});
    history.add_session(SESSION_B, "b", {});
    history.add_session(SESSION_C, "c", {{"c1", false, 0, 60}, {"c2", true}});
    const std::int64_t source =
        add_source("meetingrecordcollection", collection_root, "idle", "all");
    const fs::path& root = collection_root;

    run_meeting_record_collection_ingest(page.app, db, collection_job(source, false));
    // Three counts summaries, not sessions: one from the first session and two from the third.
    EXPECT_EQ(progress_until_end().back(), progress(3, 3, source, root, "done"));
    // The session without minutes is left out of the state, so a later run tries it again and can
    // pick it up once it has minutes.
    EXPECT_EQ(state_ids(), (std::set<std::string>{SESSION_A, SESSION_C}));
    EXPECT_EQ(warnings("Skipped meeting record while building collection source"), 1);

    run_meeting_record_collection_ingest(page.app, db, collection_job(source, false));
    // Nothing is left to add, so the total stays 0 and no "ingesting" event is sent, yet the run
    // ends as a success.
    EXPECT_THAT(progress_until_end(), ElementsAre(progress(0, 0, source, root, "enumerating"),
                                                  progress(0, 0, source, root, "extracting"),
                                                  progress(0, 0, source, root, "done")));
    EXPECT_EQ(state_ids(), (std::set<std::string>{SESSION_A, SESSION_C}));
    EXPECT_EQ(warnings("Skipped meeting record while building collection source"), 2);
    // The entries all come from the first run. The second neither builds the searcher again nor
    // indexes.
    EXPECT_THAT(log->entries(), ElementsAre("build", "ingest 3", "index"));
    EXPECT_EQ(source_row(source).first, "ready");
}

TEST_F(MeetingRecordJobs, ADamagedStateFailsTheCollectionUntilItIsReindexed) {
    history.add_session(SESSION_A, "a", {{"a", true}});
    const std::int64_t source =
        add_source("meetingrecordcollection", collection_root, "idle", "all");
    fs::create_directories(collection_root);
    // Not valid JSON, so the list of indexed sessions cannot be read.
    std::ofstream(collection_root / "collection_state.json") << "{damaged";

    // Without the reset the run stops at the unreadable state and does not treat it as empty,
    // which would add sessions that may already be in the corpus.
    run_meeting_record_collection_ingest(page.app, db, collection_job(source, false));
    EXPECT_EQ(progress_until_end().back(), progress(0, 0, source, collection_root, "failed"));
    EXPECT_EQ(source_row(source).first, "error");

    // The reset takes the session up again, and the state it writes can be read.
    run_meeting_record_collection_ingest(page.app, db, collection_job(source, true));
    EXPECT_EQ(progress_until_end().back(), progress(1, 1, source, collection_root, "done"));
    EXPECT_EQ(state_ids(), (std::set<std::string>{SESSION_A}));
    EXPECT_EQ(source_row(source).first, "ready");
}

// An interrupted source whose folder has the session id's hexadecimal name: the job's root is
// the UUID-named sibling, which becomes the source's path; the old folder stays.
TEST_F(MeetingRecordJobs, AHexNamedInterruptedSourceMovesToItsUuidFolder) {
    history.add_session(SESSION_A, "a", {{"a", true}});
    const fs::path records = dir.path() / "meeting_records";
    const fs::path hex = records / hex_folder_name(SESSION_A);
    fs::create_directories(hex / ".razuvod_rag");
    // The row still points to the old folder and says "interrupted", the two facts from which the
    // next line of work picks its root.
    const std::int64_t source = add_source("meetingrecord", hex, "interrupted", SESSION_A);

    const fs::path root = test_support::ok(
        meeting_record_ingest_root(hex.string(), db::RagSourceStatus::Interrupted, SESSION_A));
    // The new name is the session id without its hyphens, beside the old folder in the same
    // parent.
    EXPECT_EQ(root, records / "0f8e3b5c1d2a4e6f9a7b3c4d5e6f7a8b");
    run_meeting_record_ingest(page.app, db, job_for(source, root, SESSION_A));
    EXPECT_EQ(progress_until_end().back(), progress(1, 1, source, root, "done"));
    // The row takes the new path once the job has succeeded.
    EXPECT_EQ(source_row(source), std::pair(std::string("ready"), root.string()));
    EXPECT_TRUE(fs::exists(root / ".razuvod_rag" / "version.json"));
    EXPECT_TRUE(fs::exists(hex / ".razuvod_rag"));
}

TEST_F(MeetingRecordJobs, WithoutAnEngineTheJobFailsBeforeTouchingTheCorpus) {
    history.add_session(SESSION_A, "a", {{"a", true}});
    const fs::path root = dir.path() / "records" / "a";
    // An existing corpus that a run with an engine would clear, as the first test shows.
    fs::create_directories(root / ".razuvod_rag");
    const std::int64_t source = add_source("meetingrecord", root, "idle", SESSION_A);
    remove_engine();
    run_meeting_record_ingest(page.app, db, job_for(source, root, SESSION_A));
    EXPECT_EQ(progress_until_end().back(), progress(0, 0, source, root, "failed"));
    // The missing engine is noticed before the old corpus is removed, so a failed start costs the
    // user nothing that was already indexed.
    EXPECT_TRUE(fs::exists(root / ".razuvod_rag"));
}

// Deleting a meeting record resets the loop's searcher before its corpus goes: the next ensure
// of the same root builds a searcher again instead of keeping the one over deleted files.
TEST_F(MeetingRecordJobs, DeletingARecordResetsTheSearcherBeforeItsCorpusGoes) {
    history.add_session(SESSION_A, "a", {{"a", true}});
    // Registers the engine-backed jobs in the application state that the delete command is given,
    // which connects the deletion to the searcher.
    page.app.state->manage<SourceJobs>(std::make_shared<EngineSourceJobs>());
    // Uses the root the application itself assigns to the session, below the data folder set for
    // the suite, and not a path made up by the test.
    const fs::path root = test_support::ok(meeting_record_source_root(SESSION_A));
    const std::int64_t source = add_source("meetingrecord", root, "idle", SESSION_A);
    run_meeting_record_ingest(page.app, db, job_for(source, root, SESSION_A));
    EXPECT_EQ(progress_until_end().back()["phase"], "done");
    // The reference point for the last check: one build so far.
    EXPECT_THAT(log->entries(), ElementsAre("build", "ingest 1", "index"));

    // Stops the test if the deletion is refused, since the checks after it would then say nothing
    // about a deleted record.
    ASSERT_TRUE(commands::bodies::rag_sources_delete(db, source, page.app).has_value());
    EXPECT_FALSE(fs::exists(root));
    // As the record's next job makes its root again.
    fs::create_directories(root);
    // Held until the end of the test, so the searcher is ensured under the lock for RAG
    // operations.
    const rag_lock::RagOpGuard guard = rag_lock::lock_rag_op();
    test_support::ok(ensure_for_source_root(root));
    // The second "build" is the proof. Had the old searcher been kept for the same root, the log
    // would still end with "index".
    EXPECT_THAT(log->entries(), ElementsAre("build", "ingest 1", "index", "build"));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::sources::meeting_record
