// Meeting-record sources: their corpus roots, the history they read, the documents of a
// session's summaries, the collection's state file and the source rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/tree.hpp"
#include "meeting_record_fixture.hpp"
#include "rag_chat/sources/meeting_record/collection_state.hpp"
#include "rag_chat/sources/meeting_record/documents.hpp"
#include "rag_chat/sources/meeting_record/history.hpp"
#include "rag_chat/sources/meeting_record/roots.hpp"
#include "rag_chat/sources/meeting_record/source_rows.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

using ::testing::ElementsAre;
using test_support::ok;

// The ids alone show both which documents came back and their order, so one matcher checks the two
// together.
std::vector<std::string> ids(const std::vector<razuvod::rag::Document>& documents) {
    std::vector<std::string> found;
    for (const auto& document : documents) {
        found.push_back(document.id);
    }
    return found;
}

// Hands out a reference instead of a copy, so the tests keep the loaded documents in a named
// variable while they read from it.
const nlohmann::json& meta(const razuvod::rag::Document& document) {
    return document.metadata.tree();
}

// An error whose root is not an app Error falls back to its full text, so a failed comparison
// prints what really happened instead of dereferencing null.
std::string error_kind(const ErrorStack& error) {
    const auto* root = downcast<Error>(error.error());
    return root ? std::string(Error::kind_name(root->kind())) : error.to_string();
}

using MeetingRecords = MeetingRecordFixture;

// Of the five finals just number 7 becomes a document; 1, 2, 4 and 6 are dropped. The partials
// follow by ascending id, with their stored ids in the document ids, so they read 3 and 5 and not
// 1 and 2.
TEST_F(MeetingRecords, TheFinalSummaryWithTheHighestIdComesFirstThenThePartialsInOrder) {
    // Ids 1 to 7 as the store numbers them: finals 1, 2, 4, 6 and 7, partials 3 and 5.
    const fs::path data = add_session(SESSION_A, "定例会",
                                      {{"古い最終", true},
                                       {"古い最終", true},
                                       {"前半", false, 12.4, 75.6},
                                       {"古い最終", true},
                                       {"後半", false, 75.6, 75.6},
                                       {"古い最終", true},
                                       {"  決定: 予算を承認する  \n", true}});
    // The 11 is the source id, which comes back as "source_id" in the metadata.
    const auto documents =
        ok(load_meeting_record_documents(SESSION_A, "定例会", "2026-03-04 09:05", data, 11));
    const std::string a = SESSION_A;
    // An assertion that stops the test, because the lines below index documents 0 to 2.
    ASSERT_THAT(ids(documents), ElementsAre(a + ":final:7", a + ":partial:3", a + ":partial:5"));

    // The stored summary has spaces before it and a newline after it; both are trimmed. Heading,
    // section, date and body are joined by blank lines.
    EXPECT_EQ(documents[0].text,
              "# 定例会\n\n## 最終議事録\n\n会議日時: 2026-03-04 09:05\n\n決定: 予算を承認する");
    // Times are rounded to whole seconds in the text: 12.4 becomes 12 and 75.6 becomes 76.
    EXPECT_EQ(documents[1].text,
              "# 定例会\n\n## 分割要約 3\n\n会議日時: 2026-03-04 09:05\n\n時間範囲: 12秒 - 76秒\n\n前半");
    // Equal start and end still print their range line here, although they yield no provenance
    // further down.
    EXPECT_EQ(documents[2].text,
              "# 定例会\n\n## 分割要約 5\n\n会議日時: 2026-03-04 09:05\n\n時間範囲: 76秒 - 76秒\n\n後半");

    const auto& final_meta = meta(documents[0]);
    // Comparing the whole dump also catches surplus keys, such as a time range on a final summary.
    // nlohmann sorts object keys, so the order in the literal does not matter, and a dump tells 11
    // from 11.0 where == would not.
    EXPECT_EQ(final_meta.dump(),
              nlohmann::json::parse(R"({
        "meeting_datetime": "2026-03-04 09:05", "modality": "meetingRecord",
        "reference": {"source": {"type": "meetingRecord", "meetingRecordId": ")" +
                                    a + R"(:final:7", "title": "2026-03-04 09:05 定例会",
                                    "transcriptId": ")" +
                                    a + R"("},
                      "locator": {"type": "meetingRecordSection", "sectionId": "final:7",
                                  "heading": "最終議事録"}},
        "source_id": 11, "source_ref": ")" + a + R"(", "source_type": "meetingRecord",
        "summary_id": 7, "summary_kind": "final"})")
                  .dump());
    const auto& partial = meta(documents[1]);
    // The metadata keeps the unrounded seconds. The tree is const, and nlohmann's const operator[]
    // requires the key to exist, so a key that was dropped would break the lookup itself rather
    // than read as null.
    EXPECT_EQ(partial["global_start"], 12.4);
    EXPECT_EQ(partial["global_end"], 75.6);
    EXPECT_EQ(partial["reference"]["locator"]["heading"], "分割要約 3");
    ASSERT_EQ(partial["provenance"].size(), 1U);
    // The provenance names the transcript, with the bare session id, whereas the reference names
    // the meeting record. Its "audioPath" must be present as null.
    EXPECT_EQ(partial["provenance"][0]["source"],
              nlohmann::json::parse(R"({"type": "transcript", "transcriptId": ")" + a +
                                    R"(", "title": "2026-03-04 09:05 定例会", "audioPath": null})"));
    // Milliseconds come from the exact seconds, not from the rounded text: 12.4 gives 12400, not
    // 12000.
    EXPECT_EQ(partial["provenance"][0]["locator"],
              nlohmann::json::parse(R"({"type": "timeRange", "startMs": 12400, "endMs": 75600})"));
    // The key stays and holds an empty array, so readers can loop over it without a null check.
    EXPECT_EQ(meta(documents[2])["provenance"], nlohmann::json::array())
        << "equal start and end give no time range";
}

// With no final summary the partials are enough for a result; with no summaries whatever the load
// is an error, not an empty list.
TEST_F(MeetingRecords, ABlankLabelIsLeftOutAndOnlyPartialsAreAccepted) {
    // The negative start tests the lower bound: -3.0 is raised to 0 both in the text and in
    // startMs, while the end 9.5 rounds up to 10.
    const fs::path data = add_session(SESSION_A, "t", {{"本文", false, -3.0, 9.5}});
    const auto documents = ok(load_meeting_record_documents(SESSION_A, "t", "   ", data, 1));
    ASSERT_EQ(documents.size(), 1U);
    EXPECT_EQ(documents[0].text, "# t\n\n## 分割要約 1\n\n時間範囲: 0秒 - 10秒\n\n本文");
    // A usable label is put before the title, as in "2026-03-04 09:05 定例会"; a blank one leaves no
    // stray space in front of "t".
    EXPECT_EQ(meta(documents[0])["reference"]["source"]["title"], "t");
    // Blankness matters for the text and the title; the metadata still carries the label exactly
    // as passed.
    EXPECT_EQ(meta(documents[0])["meeting_datetime"], "   ");
    EXPECT_EQ(meta(documents[0])["provenance"][0]["locator"]["startMs"], 0);

    const auto none = ok(load_meeting_record_documents(SESSION_A, "t", std::nullopt, data, 1));
    // A label that was not given is stored as null, which keeps it apart from the blank one above.
    EXPECT_EQ(meta(none[0])["meeting_datetime"], nullptr);

    // The session has its database but not one summary in it.
    const fs::path empty = add_session(SESSION_B, "t", {});
    auto failed = load_meeting_record_documents(SESSION_B, "t", std::nullopt, empty, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_kind(failed.error()), "DisplayToUser");
}

TEST_F(MeetingRecords, RootsAreNamedByTheSessionsUuid) {
    const fs::path root = ok(meeting_record_source_root(SESSION_A));
    EXPECT_EQ(root.filename(), "0f8e3b5c1d2a4e6f9a7b3c4d5e6f7a8b");
    EXPECT_EQ(root.parent_path().filename(), "meeting_records");
    EXPECT_EQ(ok(meeting_record_collection_source_root()).filename(), "all");
    // The last text is the very folder name that SESSION_A yields, yet it is refused as a session
    // id.
    for (const char* bad : {"not-a-uuid", "", "0f8e3b5c1d2a4e6f9a7b3c4d5e6f7a8b"}) {
        EXPECT_FALSE(meeting_record_source_root(bad)) << bad;
    }

    const std::string hex_folder = "/d/meeting_records/" + hex_folder_name(SESSION_A);
    using Status = db::RagSourceStatus;
    // A stored path and status with the session they belong to, and the root the ingest should
    // then use.
    struct Case {
        std::optional<std::string> stored;
        std::optional<Status> status;
        std::string session;
        std::string root;
    };
    // The root moves to the UUID folder when two things hold: the stored path is the session's
    // hexadecimal folder, and the last ingest was interrupted or failed. A ready source, or one
    // with no status, stays where it is, and so does a failed one in some other folder.
    const std::vector<Case> cases = {
        {hex_folder, Status::Interrupted, SESSION_A,
         "/d/meeting_records/0f8e3b5c1d2a4e6f9a7b3c4d5e6f7a8b"},
        {hex_folder, Status::Error, SESSION_A,
         "/d/meeting_records/0f8e3b5c1d2a4e6f9a7b3c4d5e6f7a8b"},
        {hex_folder, Status::Ready, SESSION_A, hex_folder},
        {hex_folder, std::nullopt, SESSION_A, hex_folder},
        {"/d/meeting_records/other", Status::Error, SESSION_A, "/d/meeting_records/other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok(meeting_record_ingest_root(c.stored, c.status, c.session)), fs::path(c.root))
            << c.root;
    }
    // The session id alone would be enough to work out a root, but a row without a path is
    // reported as an error instead.
    auto missing = meeting_record_ingest_root(std::nullopt, Status::Idle, SESSION_A);
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_kind(missing.error()), "FolderSourcePathMissing");
}

TEST_F(MeetingRecords, AHistoryEntryNeedsItsSessionDatabase) {
    const fs::path data = add_session(SESSION_A, "週次", {{"x", true}});
    const auto entry = ok(load_meeting_record_history_entry(*history, SESSION_A));
    EXPECT_EQ(entry.title, "週次");
    EXPECT_EQ(entry.datetime_label, "2026-03-04 09:05") << "the start in its own offset";
    EXPECT_EQ(entry.data_file_path, data);

    // Without a start time the label comes from the creation time that the fixture stores.
    add_session(SESSION_B, "no start", {{"x", true}}, std::nullopt);
    EXPECT_EQ(ok(load_meeting_record_history_entry(*history, SESSION_B)).datetime_label,
              "2026-03-01 12:00") << "else the creation";

    // The history row stays; removing the file leaves an entry that points at nothing.
    const fs::path gone = add_session(SESSION_C, "gone", {{"x", true}});
    fs::remove(gone);
    // A row without its file and an id without a row give the same error, so callers handle one
    // case.
    for (const char* id : {SESSION_C, "missing"}) {
        auto failed = load_meeting_record_history_entry(*history, id);
        ASSERT_FALSE(failed) << id;
        EXPECT_EQ(error_kind(failed.error()), "SessionNotFound") << id;
    }
    // The full list does not look at the files: SESSION_C still counts, which makes 3.
    EXPECT_EQ(ok(load_all_meeting_record_history_entries(*history)).size(), 3U);
}

// One bad session must not stop the collection. A gives one document and C gives two, a final and
// a partial, so 3 in all; B has no summaries, fails to load and is skipped with a warning.
TEST_F(MeetingRecords, TheCollectionSkipsIndexedAndFailingSessions) {
    add_session(SESSION_A, "a", {{"a", true}});
    add_session(SESSION_B, "b", {});
    add_session(SESSION_C, "c", {{"c1", false, 0, 1}, {"c2", true}});
    const auto entries = ok(load_all_meeting_record_history_entries(*history));
    const auto all = load_meeting_record_collection_documents(entries, {}, 5);
    EXPECT_EQ(all.documents.size(), 3U);
    // Compared as a set because the order of the covered ids is not part of the contract. B must
    // be missing from it, as nothing of B was loaded.
    EXPECT_THAT(std::set<std::string>(all.covered_session_ids.begin(),
                                      all.covered_session_ids.end()),
                (std::set<std::string>{SESSION_A, SESSION_C}));
    int warnings = 0;
    for (const auto& event : events()) {
        // The comparison adds 0 or 1, so other captured log events do not disturb the count.
        warnings += event.message == "Skipped meeting record while building collection source";
    }
    EXPECT_EQ(warnings, 1);

    // With A and C marked as indexed just B is left, and B fails again, so both results are empty.
    const auto rest = load_meeting_record_collection_documents(entries, {SESSION_A, SESSION_C}, 5);
    EXPECT_TRUE(rest.documents.empty());
    EXPECT_TRUE(rest.covered_session_ids.empty());
}

TEST_F(MeetingRecords, TheCollectionStateIsASortedSetInPrettyJson) {
    // The test does not create this folder: reading a missing state gives the empty one, and
    // writing has to make the folders first.
    const fs::path root = folder.path() / "collection" / "all";
    EXPECT_EQ(ok(read_meeting_record_collection_state(root)), MeetingRecordCollectionState{});
    ok(write_meeting_record_collection_state(root, {{"b", "a"}}));
    std::ifstream in(root / "collection_state.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The ids went in as "b", "a" and come out sorted, which keeps the file the same for the same
    // set. No newline follows the last brace.
    EXPECT_EQ(text, "{\n  \"indexedSessionIds\": [\n    \"a\",\n    \"b\"\n  ]\n}");

    struct Case {
        std::string text;
        std::optional<std::set<std::string>> read;
    };
    // Repeated ids collapse into one, and the array form holds the fields by position. A missing
    // field, a repeated key and broken JSON are errors, unlike a missing file, so damage is not
    // mistaken for an empty collection.
    const std::vector<Case> cases = {
        {R"({"indexedSessionIds": ["b", "a", "b"]})", std::set<std::string>{"a", "b"}},
        {R"([["x"]])", std::set<std::string>{"x"}},
        {R"({"indexedSessionIds": []})", std::set<std::string>{}},
        {R"({})", std::nullopt},
        {R"({"indexedSessionIds": [], "indexedSessionIds": []})", std::nullopt},
        {"{damaged", std::nullopt},
    };
    for (const Case& c : cases) {
        // The temporary stream truncates the previous case and closes at the end of the statement,
        // so the text is on disk before it is read.
        std::ofstream(root / "collection_state.json") << c.text;
        auto read = read_meeting_record_collection_state(root);
        EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
        if (read && c.read) {
            EXPECT_EQ(read->indexed_session_ids, *c.read) << c.text;
        }
    }
}

TEST_F(MeetingRecords, ASessionHasOneSourceAndTheCollectionOneRow) {
    auto connection = ok(db.open());
    const fs::path root = ok(meeting_record_source_root(SESSION_A));
    // The first call inserts the row; the later call for the same session has to find it again by
    // its session.
    const auto first = ok(prepare_meeting_record_source(connection, SESSION_A, "初回", root));
    EXPECT_EQ(first.root, root);
    EXPECT_EQ(first.source.source_type, db::RagSourceType::MeetingRecord);
    EXPECT_EQ(first.source.path, root.string());
    EXPECT_EQ(first.source.source_ref, SESSION_A);
    EXPECT_EQ(first.source.ingest_status, db::RagSourceStatus::Idle);

    // An interrupted source in the old hexadecimal folder keeps its path but ingests anew into
    // the UUID-named folder.
    const std::string hex_root = (root.parent_path() / hex_folder_name(SESSION_A)).string();
    // No WHERE clause is needed while the table holds a single row.
    ok(connection.execute("UPDATE rag_sources SET path = ?, ingest_status = 'interrupted'",
                          hex_root));
    // The folder passed here loses to the path already in the row. The name and the status are
    // refreshed, while the id and the stored path stay, so links to the source keep working.
    const auto again = ok(prepare_meeting_record_source(connection, SESSION_A, "二回目",
                                                        folder.path() / "ignored"));
    EXPECT_EQ(again.source.id, first.source.id);
    EXPECT_EQ(again.source.name, "二回目");
    EXPECT_EQ(again.source.path, hex_root);
    EXPECT_EQ(again.source.ingest_status, db::RagSourceStatus::Idle);
    EXPECT_EQ(again.root, root);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources"), 1);

    const fs::path all = ok(meeting_record_collection_source_root());
    const auto collection = ok(prepare_meeting_record_collection_source(connection, all));
    // Spoils the name and the status of the collection's row alone, so the next call has something
    // to restore.
    ok(connection.execute("UPDATE rag_sources SET name = 'x', ingest_status = 'ready' WHERE id = ?",
                          collection.id));
    const auto refreshed = ok(prepare_meeting_record_collection_source(connection, all));
    EXPECT_EQ(refreshed.id, collection.id);
    EXPECT_EQ(refreshed.name, "全議事録");
    EXPECT_EQ(refreshed.source_ref, "all");
    EXPECT_EQ(refreshed.path, all.string());
    EXPECT_EQ(refreshed.ingest_status, db::RagSourceStatus::Idle);
    // One row for the session and one for the collection, after two calls for each.
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_sources"), 2);
}

}  // namespace
}  // namespace razuvod::app::rag_chat::sources::meeting_record
