// The source commands over a real chat database and history, with ingestion jobs that only
// record what they were asked to start.

#include "rag_chat/sources/commands/source_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "env/data_dir.hpp"
#include "meeting_record_fixture.hpp"
#include "rag/corpus/ingest_report_files.hpp"
#include "rag_chat/sources/commands/cleanup_path.hpp"
#include "rag_chat/sources/commands/source_jobs.hpp"
#include "rag_chat/sources/meeting_record/roots.hpp"

namespace razuvod::app::rag_chat::sources {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace bodies = commands::bodies;

// Writes what each job was asked for as one line; the removal runs between "release" lines.
class FakeSourceJobs final : public SourceJobs {
  public:
    void spawn_folder_ingest(const AppHandle&, const rag::RagChatDb&, std::int64_t source_id,
                             fs::path root) override {
        add(fmt::format("folder {} {}", source_id, root.string()));
    }
    // A reindex is written as "folder reindex 4 /docs" where a first ingestion is "folder 4
    // /docs", so a test can tell which of the two a command started even when the id and path are
    // the same.
    void spawn_folder_reindex(const AppHandle&, const rag::RagChatDb&, std::int64_t source_id,
                              fs::path root) override {
        add(fmt::format("folder reindex {} {}", source_id, root.string()));
    }
    void spawn_meeting_record_ingest(const AppHandle&, const rag::RagChatDb&,
                                     MeetingRecordJob job) override {
        // The title and data file come from the job's history entry, not from the source row, so a
        // line also shows whether the command looked the session up and what it found there.
        add(fmt::format("meeting record {} {} {} {} {}", job.source_id, job.root.string(),
                        job.session_id, job.entry.title, job.entry.data_file_path.string()));
    }
    // The entries are reduced to their number, and the reset flag becomes a trailing word: one
    // entry with a reset gives "collection 7 /all 1 entries reset", and without it the line ends
    // at "entries".
    void spawn_meeting_record_collection_ingest(const AppHandle&, const rag::RagChatDb&,
                                                CollectionJob job) override {
        add(fmt::format("collection {} {} {} entries{}", job.source_id, job.root.string(),
                        job.entries.size(), job.reset ? " reset" : ""));
    }
    // The removal really runs, on the calling thread, so the folders it deletes are gone from disk
    // when this returns. The two lines around it show that a command removed its files through
    // this method.
    void with_searcher_released(const std::function<void()>& removal) override {
        add("searcher released");
        removal();
        add("searcher back");
    }

    // Returns a copy made under the lock. Two calls give two separate vectors, so a test that
    // needs a begin and an end iterator must keep one result in a local variable.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Adds the recording jobs to the meeting record fixture. Each test gets a new fixture object, so
// its list of calls starts empty and comparisons with the whole list are exact.
class SourceCommands : public MeetingRecordFixture {
  protected:
    void SetUp() override {
        MeetingRecordFixture::SetUp();
        // Registered under the interface type, since the commands are handed only the app and know
        // nothing of the fake. The fixture keeps its own shared pointer to the same object to read
        // the calls afterwards.
        app.state->manage<SourceJobs>(jobs);
    }

    // Reads the status column as raw text on a fresh connection, so a test sees what was stored
    // and not what a command reported in its answer.
    std::string stored_status(std::int64_t id) {
        auto connection = test_support::ok(db.open());
        auto statement = test_support::ok(
            connection.prepare("SELECT ingest_status FROM rag_sources WHERE id = ?"));
        test_support::ok(statement.bind_all(id));
        test_support::ok(statement.step_to_row());
        return test_support::ok(statement.text_at(0));
    }

    // The data folder is resolved once per process, by whichever test asks first.
    static fs::path data_folder() { return *test_support::ok(env::branch_data_dir()); }

    std::shared_ptr<FakeSourceJobs> jobs = std::make_shared<FakeSourceJobs>();
};

// Keeps the response's order, so comparing the names checks the sorting together with the
// filtering.
std::vector<std::string> names(const db::RagSourcesListResponse& response) {
    std::vector<std::string> found;
    for (const auto& source : response.sources) {
        found.push_back(source.name);
    }
    return found;
}

TEST_F(SourceCommands, TheListFiltersByKindPinAndLiteralNameInItsOrder) {
    // The number is the pin and the last argument the time that sorts. Pinned rows come first,
    // then newer ones: "Talk" (second 3) is before "100% minutes" (second 0), though the latter is
    // older than all the unpinned rows. "camel" and "a_c" share second 2, and the one added later
    // is listed first.
    add_source("folder", std::nullopt, "abc", 0, "2026-01-01T00:00:01+00:00");
    add_source("folder", std::nullopt, "a_c", 0, "2026-01-01T00:00:02+00:00");
    add_source("meetingrecord", std::nullopt, "100% minutes", 1, "2026-01-01T00:00:00+00:00");
    // Spelled with a capital R, this kind is not matched by the MeetingRecord filter, yet the row
    // still appears when no kind is asked for.
    add_source("meetingRecord", std::nullopt, "camel", 0, "2026-01-01T00:00:02+00:00");
    add_source("audio", std::nullopt, "Talk", 1, "2026-01-01T00:00:03+00:00");
    struct Case {
        std::optional<db::RagSourceType> type;
        std::optional<bool> pinned;
        std::optional<std::string> search;
        std::vector<std::string> found;
    };
    // In an SQL LIKE pattern "_" stands for one character and "%" for any run of them, so
    // unescaped, "a_c" would also find "abc" and "%" would find all five rows. A search of blanks
    // counts as no search, letter case is ignored, and surrounding spaces are trimmed, the
    // ideographic U+3000 included.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, {"Talk", "100% minutes", "camel", "a_c", "abc"}},
        {db::RagSourceType::MeetingRecord, std::nullopt, std::nullopt, {"100% minutes"}},
        {std::nullopt, true, std::nullopt, {"Talk", "100% minutes"}},
        {std::nullopt, false, "  ", {"camel", "a_c", "abc"}},
        {std::nullopt, std::nullopt, "a_c", {"a_c"}},
        {std::nullopt, std::nullopt, "ABC", {"abc"}},
        {std::nullopt, std::nullopt, "%", {"100% minutes"}},
        {std::nullopt, std::nullopt, "\u3000talk ", {"Talk"}},
        {db::RagSourceType::Folder, true, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.value_or("(no search)"));
        const auto listed = answered(bodies::rag_sources_list(db, c.type, c.pinned, c.search));
        EXPECT_EQ(names(listed), c.found);
        // The total counts the rows left after filtering, not the five in the table.
        EXPECT_EQ(listed.total, static_cast<std::int64_t>(c.found.size()));
    }
}

TEST_F(SourceCommands, CreatingAFolderStartsItsIngestionOnlyWithAPathAndOnlyOnce) {
    const std::string folder_path = (folder.path() / "docs").string();
    const std::string other_path = (folder.path() / "other").string();
    const auto first = answered(bodies::rag_sources_create(
        db, {.name = "docs", .source_type = db::RagSourceType::Folder, .path = folder_path}, app));
    const auto other = answered(bodies::rag_sources_create(
        db, {.name = "other", .source_type = db::RagSourceType::Folder, .path = other_path}, app));
    // The same folder again, also written with a trailing separator or a "." step, is refused.
    for (const std::string& again : {folder_path, folder_path + "/", folder_path + "/."}) {
        const auto refused = bodies::rag_sources_create(
            db, {.name = "docs", .source_type = db::RagSourceType::Folder, .path = again}, app);
        EXPECT_EQ(rejected(refused), "DisplayToUser") << again;
        // The error is read only when there is one. Had the command succeeded, the empty string
        // would fail the comparison instead of reading an error that does not exist.
        EXPECT_EQ(refused ? "" : refused.error().message(),
                  "Error: このフォルダーはすでにソースとして追加されています。");
    }
    // A folder without a path is stored all the same, but leaves nothing to ingest, so no job may
    // start for it.
    const auto no_path = answered(bodies::rag_sources_create(
        db, {.name = "", .source_type = db::RagSourceType::Folder}, app));
    const auto audio = answered(bodies::rag_sources_create(
        db, {.name = "a", .source_type = db::RagSourceType::Audio, .path = "/a.wav"}, app));
    EXPECT_EQ(first.ingest_status, db::RagSourceStatus::Idle);
    EXPECT_FALSE(first.pinned);
    EXPECT_EQ(first.chat_count, 0);
    EXPECT_EQ(first.source_ref, std::nullopt);
    EXPECT_EQ(no_path.path, std::nullopt);
    // Three rows are docs, other and the one without a path; the three refused attempts added
    // none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources WHERE type = 'folder'"), 3);
    // The exact list also proves that neither the refused attempts, the folder without a path nor
    // the audio source started a job.
    EXPECT_THAT(jobs->calls(), ElementsAre(fmt::format("folder {} {}", first.id, folder_path),
                                           fmt::format("folder {} {}", other.id, other_path)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources WHERE type = 'audio'"), 1);
    (void)audio;
}

TEST_F(SourceCommands, AMeetingRecordCreatedTwiceIsOneSource) {
    const fs::path data = add_session(SESSION_A, "定例会", {{"x", true}});
    // The id is padded with an ASCII space and an ideographic one. The expected job line holds the
    // bare id, so both must be trimmed before the history is searched.
    const auto first = answered(bodies::rag_sources_create_meeting_record(
        db, *history, {.transcript_history_id = std::string(" ") + SESSION_A + "\u3000"}, app));
    EXPECT_EQ(first.name, "定例会") << "no name: the history's title";
    const auto second = answered(bodies::rag_sources_create_meeting_record(
        db, *history, {.transcript_history_id = SESSION_A, .name = " 議事 "}, app));
    // The second creation answers with the first row's id and gives it the new, trimmed name.
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.name, "議事");
    const fs::path root = test_support::ok(meeting_record::meeting_record_source_root(SESSION_A));
    const std::string expected = fmt::format("meeting record {} {} {} 定例会 {}", first.id,
                                             root.string(), SESSION_A, data.string());
    // Both creations start an ingestion, and both lines carry the history's title: renaming the
    // source to 議事 does not change the entry handed to the job.
    EXPECT_THAT(jobs->calls(), ElementsAre(expected, expected));

    EXPECT_EQ(rejected(bodies::rag_sources_create_meeting_record(
                  db, *history, {.transcript_history_id = " \u3000"}, app)),
              "DisplayToUser");
    EXPECT_EQ(rejected(bodies::rag_sources_create_meeting_record(
                  db, *history, {.transcript_history_id = SESSION_B}, app)),
              "SessionNotFound");
    // This session is in the history, so the lookup succeeds and the failure comes later, when the
    // folder name is derived from an id that is not a UUID.
    add_session("not-a-uuid", "古い形式", {{"x", true}});
    EXPECT_EQ(rejected(bodies::rag_sources_create_meeting_record(
                  db, *history, {.transcript_history_id = "not-a-uuid"}, app)),
              "Other")
        << "its root cannot be named";
    // The three failed creations left no row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources"), 1);

    const auto collection =
        answered(bodies::rag_sources_create_meeting_record_collection(db, *history, app));
    EXPECT_EQ(collection.name, "全議事録");
    // Two entries: the collection takes in the session with the malformed id too, although that
    // one cannot be a source by itself. A new collection is ingested without a reset.
    EXPECT_EQ(jobs->calls().back(),
              fmt::format("collection {} {} 2 entries", collection.id, *collection.path));
}

TEST_F(SourceCommands, PinningAnUnknownSourceChangesNothing) {
    const std::int64_t id = add_source("folder", std::nullopt, "f", 0, "2026-01-01T00:00:00+00:00");
    // The answer shows the row after the change, and the count below confirms it in the table.
    EXPECT_TRUE(answered(bodies::rag_sources_set_pin(db, id, true)).pinned);
    EXPECT_EQ(rejected(bodies::rag_sources_set_pin(db, id + 1, true)), "SessionNotFound");
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources WHERE pinned = 1"), 1);
}

TEST_F(SourceCommands, AReindexChecksItsSourceBeforeMarkingItIndexing) {
    const std::string docs = (folder.path() / "docs").string();
    const std::int64_t audio = add_source("audio", "/a.wav", "a", 0, "t");
    const std::int64_t no_path = add_source("folder", std::nullopt, "f", 0, "t");
    const std::int64_t no_ref = add_source("meetingrecord", "/m", "m", 0, "t");
    const std::int64_t bad_kind = add_source("spreadsheet", "/s", "s", 0, "t");
    struct Case {
        std::int64_t id;
        std::string error;
    };
    // Each case stops at a different check: no such row, a kind that cannot be reindexed, a folder
    // without a path, a record without a session reference, and a kind text that does not parse.
    for (const Case& c : std::vector<Case>{{999, "SessionNotFound"},
                                           {audio, "ReindexUnsupportedSourceType"},
                                           {no_path, "FolderSourcePathMissing"},
                                           {no_ref, "DisplayToUser"},
                                           {bad_kind, "InvalidRagSourceType"}}) {
        EXPECT_EQ(rejected(bodies::rag_sources_reindex(db, *history, c.id, app)), c.error) << c.id;
        // Id 999 has no row whose status could be read. The others must still be idle, since a row
        // marked before a failed check would stay "indexing" with no job to finish it.
        if (c.id != 999) {
            EXPECT_EQ(stored_status(c.id), "idle") << c.id;
        }
    }
    EXPECT_THAT(jobs->calls(), IsEmpty());

    const std::int64_t folder_id = add_source("folder", docs, "docs", 0, "t");
    const auto reindexed = answered(bodies::rag_sources_reindex(db, *history, folder_id, app));
    // The fake job does no work, so the status can only have been set by the command itself.
    EXPECT_EQ(reindexed.ingest_status, db::RagSourceStatus::Indexing);
    EXPECT_EQ(jobs->calls().back(), fmt::format("folder reindex {} {}", folder_id, docs));

    // A session's record in the old hexadecimal folder, interrupted: reindexed into the
    // UUID-named sibling.
    const fs::path data = add_session(SESSION_A, "週次", {{"x", true}});
    const fs::path root = test_support::ok(meeting_record::meeting_record_source_root(SESSION_A));
    const std::int64_t record = add_source(
        "meetingrecord", (root.parent_path() / meeting_record::hex_folder_name(SESSION_A)).string(),
        "週次", 0, "t", SESSION_A, "interrupted");
    EXPECT_EQ(answered(bodies::rag_sources_reindex(db, *history, record, app)).ingest_status,
              db::RagSourceStatus::Indexing);
    EXPECT_EQ(jobs->calls().back(), fmt::format("meeting record {} {} {} 週次 {}", record,
                                                root.string(), SESSION_A, data.string()));

    // A session gone from the history fails the loader and leaves the row as it was.
    const std::int64_t gone = add_source("meetingrecord", "/m", "g", 0, "t", SESSION_B);
    EXPECT_EQ(rejected(bodies::rag_sources_reindex(db, *history, gone, app)), "SessionNotFound");
    EXPECT_EQ(stored_status(gone), "idle");

    const std::int64_t collection =
        add_source("meetingrecordcollection", "/all", "全議事録", 0, "t", "all");
    answered(bodies::rag_sources_reindex(db, *history, collection, app));
    // The root is the path stored in the row, unlike a single record's, which is worked out again
    // from its session. One entry, because the history holds just SESSION_A, and a reset, which
    // creation does not ask for.
    EXPECT_EQ(jobs->calls().back(), fmt::format("collection {} /all 1 entries reset", collection));
}

TEST_F(SourceCommands, OnlyAFolderHasAnIngestReport) {
    const fs::path docs = folder.path() / "docs";
    const std::int64_t with_report = add_source("folder", docs.string(), "d", 0, "t");
    razuvod::rag::ingest::IngestLoadReport report;
    report.total_files = 3;
    report.indexed_files = 2;
    // The report is written into the source's own folder, and the command must find it there
    // through the path in the row.
    test_support::ok(razuvod::rag::corpus::write_ingest_report(docs, report));
    EXPECT_EQ(answered(bodies::rag_sources_ingest_report(db, with_report)), report);

    const std::int64_t no_report =
        add_source("folder", (folder.path() / "empty").string(), "e", 0, "t");
    const std::int64_t no_path = add_source("folder", std::nullopt, "n", 0, "t");
    // A folder with no report yet, or with no path at all, gives an empty answer and not an error;
    // errors are kept for other kinds and unknown ids.
    EXPECT_EQ(answered(bodies::rag_sources_ingest_report(db, no_report)), std::nullopt);
    EXPECT_EQ(answered(bodies::rag_sources_ingest_report(db, no_path)), std::nullopt);
    const std::int64_t record = add_source("meetingrecord", "/m", "m", 0, "t", SESSION_A);
    EXPECT_EQ(rejected(bodies::rag_sources_ingest_report(db, record)),
              "IngestReportUnsupportedSourceType");
    EXPECT_EQ(rejected(bodies::rag_sources_ingest_report(db, 999)), "SessionNotFound");
}

TEST_F(SourceCommands, DeletionRemovesOnlyAMeetingRecordsOwnCorpus) {
    const fs::path docs = folder.path() / "docs";
    fs::create_directories(docs / ".razuvod_rag");
    const fs::path records = data_folder() / "rag_chat" / "meeting_records";
    const fs::path own = records / "0f8e3b5c1d2a4e6f9a7b3c4d5e6f7a8b";
    const fs::path linked = records / "1a2b3c4d5e6f4a7b8c9d0e1f2a3b4c5d";
    const fs::path outside = folder.path() / "elsewhere";
    for (const fs::path& path : {own / ".razuvod_rag", linked / ".razuvod_rag", outside}) {
        fs::create_directories(path);
    }
    const fs::path link = folder.path() / "link";
    // The link lies outside the records' folder but points into it, so a row holding the link's
    // path is judged by where it leads.
    fs::create_directory_symlink(linked, link);

    const std::int64_t chat = add_chat("c", "u");
    const std::int64_t folder_id = add_source("folder", docs.string(), "d", 0, "t");
    {
        // The block closes this connection before the delete commands open their own.
        auto connection = test_support::ok(db.open());
        test_support::ok(
            connection.execute("INSERT INTO rag_chat_sources VALUES (?, ?)", chat, folder_id));
    }
    // Deletion names an unknown id SourceNotFound, where pinning and reindexing say
    // SessionNotFound.
    EXPECT_EQ(rejected(bodies::rag_sources_delete(db, 999, app)), "SourceNotFound");
    answered(bodies::rag_sources_delete(db, folder_id, app));
    // A folder source points at the user's own directory: its row and its link to the chat go,
    // while the index inside the directory stays and the searcher is not released.
    EXPECT_TRUE(fs::exists(docs / ".razuvod_rag"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_chat_sources"), 0);
    EXPECT_THAT(jobs->calls(), IsEmpty());

    struct Case {
        std::string kind;
        fs::path path;
        fs::path removed;  // empty: nothing is removed
    };
    const std::vector<Case> cases = {
        {"meetingrecord", own, own},
        {"meetingrecordcollection", outside, {}},
        {"meetingrecord", link, linked},  // a link leading into the meeting records' folder
        {"meetingrecord", records, {}},   // never the folder of all records
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::int64_t id = add_source(c.kind, c.path.string(), "m", 0, "t", SESSION_A);
        const std::size_t before = jobs->calls().size();
        answered(bodies::rag_sources_delete(db, id, app));
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM rag_sources WHERE id = {}", id)), 0);
        const auto calls = jobs->calls();
        if (c.removed.empty()) {
            EXPECT_EQ(calls.size(), before);
            EXPECT_TRUE(fs::exists(c.path));
        } else {
            // Skips the lines of earlier cases, so exactly one release and one return must belong
            // to this deletion.
            EXPECT_THAT(std::vector(calls.begin() + before, calls.end()),
                        ElementsAre("searcher released", "searcher back"));
            EXPECT_FALSE(fs::exists(c.removed));
        }
    }
    EXPECT_TRUE(fs::exists(records));
}

TEST(MeetingRecordCleanupPath, OnlyExistingFoldersBelowTheRecordFoldersCount) {
    test_support::TempDir data{"razuvod-cleanup-path"};
    const fs::path records = data.path() / "rag_chat" / "meeting_records";
    const fs::path collections = data.path() / "rag_chat" / "meeting_record_collections";
    fs::create_directories(records / "a");
    fs::create_directories(collections / "all");
    // A sibling whose name begins with "meeting_records": a plain text prefix check would take it
    // for the records' folder, so paths must be compared by whole components.
    fs::create_directories(data.path() / "rag_chat" / "meeting_records2" / "b");
    struct Case {
        fs::path path;
        bool cleaned;
    };
    // The path with ".." starts inside the records but resolves to meeting_records2/b: "a/.." is
    // meeting_records, and the next ".." is rag_chat. It exists, so only resolving the steps
    // before comparing rejects it.
    const std::vector<Case> cases = {
        {records / "a", true},
        {collections / "all", true},
        {records / "missing", false},
        {records, false},
        {records / "a" / ".." / ".." / "meeting_records2" / "b", false},
        {data.path() / "rag_chat" / "meeting_records2" / "b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_meeting_record_cleanup_path(c.path, data.path()), c.cleaned) << c.path;
    }
    // The record folder itself exists here; the answer is no because the data folder it is
    // measured against does not.
    EXPECT_FALSE(is_meeting_record_cleanup_path(records / "a", data.path() / "missing"));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::sources
