// The content search, the session-folder command and the diagnostic reports, over real session
// databases listed in a real history.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "json/tree.hpp"
#include "settings/managed_settings.hpp"
#include "sqlite/connection.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::transcript {
namespace {

// Writes small session databases into a temporary folder, lists them in the history and checks
// what the search, folder and report commands answer through the host. The commands find a session
// through its history row, so a test prepares the file first and then inserts a row naming it. The
// folder tests extend the same fixture with managed settings, because that command also depends on
// the configured output folder. Rows are created at UTC times, while the expected answers and
// folder names are in local time, one hour ahead.
const std::string PROGRESS = "transcript-search-progress-event";

class SearchAndDebug : public HistoryCommandsFixture {
  protected:
    // A session database holding one transcription per list of texts, each segment 1.5 s long
    // from `start`, spoken by "Ann"; with one microphone.
    fs::path write_database(const std::string& id,
                            const std::vector<std::vector<std::string>>& transcriptions,
                            double start = 0.0) {
        const fs::path file = dir.path() / (id + ".db");
        engine::TranscriptInstance instance =
            test_support::ok(engine::TranscriptInstance::create(file));
        // The speaker is stored first because the transcriptions below refer to it by the id
        // returned here.
        const std::int64_t ann =
            test_support::ok(instance.pre_add_speaker_name(engine::SpeakerV1{.name = "Ann"}));
        test_support::ok(instance.add_audio_device_info(
            {.name = "mic", .device_type = engine::AudioDeviceType::Microphone}));
        // The clock runs on across transcriptions: lists of three texts and one text give starts
        // of 0, 1.5 and 3, then 4.5.
        double at = start;
        for (const auto& texts : transcriptions) {
            engine::TranscriptDataV1 data;
            data.speaker = {{.speaker_id = ann, .prob = 1.0}};
            for (const std::string& text : texts) {
                // The local and the global times are equal here; a test that needs them to differ
                // writes its rows with SQL.
                data.transcript.push_back({.text = text,
                                           .start = at,
                                           .end = at + 1.5,
                                           .global_start = at,
                                           .global_end = at + 1.5});
                at += 1.5;
            }
            test_support::ok(instance.insert(std::move(data)));
        }
        return file;
    }

    // A history row created `minute` minutes after 10:00 UTC on 1 March 2026, naming `data`.
    void insert_session(const std::string& id, int minute, std::optional<fs::path> data) {
        engine::TranscriptHistoryEntry row = entry(id, utc(2026, 3, 1, 10, minute), "title " + id);
        // Without `data` the row has no path at all. A given path is not checked, so it may name a
        // missing or unreadable file.
        if (data) {
            row.data_file_path = data->string();
        }
        insert(row);
    }

    // The payload of a progress event is a bare JSON string, not an object. Texts of all searches
    // since the start of the test are returned together.
    std::vector<std::string> progress_texts() const {
        std::vector<std::string> texts;
        for (const EmittedEvent& event : emitted()) {
            if (event.name == PROGRESS) {
                texts.push_back(json::Tree::parse(event.payload_json).get<std::string>());
            }
        }
        return texts;
    }

    // Keeps the order of the results, so comparing the ids checks the sorting as well.
    static std::vector<std::string> session_ids(const json::Tree& results) {
        std::vector<std::string> ids;
        for (const json::Tree& result : results) {
            ids.push_back(result["sessionId"]);
        }
        return ids;
    }

    // Binary mode keeps the platform from translating line ends, so the comparison is byte for
    // byte.
    static std::string file_bytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Without a maximum the key is left out of the payload altogether, which leaves the limit to
    // the command.
    json::Tree search(const std::string& term, std::optional<int> max_results = std::nullopt) {
        json::Tree payload = {{"searchTerm", term}};
        if (max_results) {
            payload["maxResults"] = *max_results;
        }
        return answer("transcript_search_transcript_content", payload);
    }
};

TEST_F(SearchAndDebug, SearchReportsProgressAtEveryFifthSession) {
    // Twelve sessions give progress after the fifth and the tenth; the last two are covered by the
    // closing text.
    for (int i = 0; i < 12; ++i) {
        const std::string id = "s" + std::to_string(i);
        insert_session(id, i, write_database(id, {{"hello there"}}));
    }
    EXPECT_EQ(search("hello").size(), 12U);
    EXPECT_EQ(progress_texts(),
              (std::vector<std::string>{"検索を開始しています...", "検索中... (5/12)",
                                        "検索中... (10/12)", "検索完了"}));
}

TEST_F(SearchAndDebug, SearchStopsAtTheMaximumNewestFirst) {
    for (int i = 0; i < 4; ++i) {
        const std::string id = "s" + std::to_string(i);
        // A higher `i` means a later creation time, so "s3" is the newest session and the first
        // one searched.
        insert_session(id, i, write_database(id, {{"hello"}}));
    }
    EXPECT_EQ(session_ids(search("hello", 2)), (std::vector<std::string>{"s3", "s2"}));
    // A maximum of zero finds nothing but still counts as a search: it sends the starting and the
    // closing text.
    EXPECT_EQ(search("hello", 0), json::Tree::array());
    EXPECT_EQ(progress_texts(), (std::vector<std::string>{"検索を開始しています...", "検索完了",
                                                          "検索を開始しています...", "検索完了"}));
    // The ideographic space is trimmed like the ASCII ones, which leaves a blank term. That is
    // answered without any progress event, so the count below stays at four.
    EXPECT_EQ(search(" \u3000 "), json::Tree::array());
    EXPECT_EQ(progress_texts().size(), 4U);
}

TEST_F(SearchAndDebug, SearchMatchesCaseInsensitivelyAndSkipsWhatItCannotOpen) {
    insert_session(
        "found", 3,
        write_database("found", {{"first", "a HelloWorldly day", "last"}, {"ÜBER hello world"}}));
    // The next three rows cannot be searched: a missing file, no path, and a file that is no
    // database. Each is passed over without failing the whole search.
    insert_session("missing", 2, dir.path() / "missing.db");
    insert_session("no-path", 1, std::nullopt);
    const fs::path broken = dir.path() / "broken.db";
    std::ofstream(broken) << "not a database, not at all, just some text";
    insert_session("broken", 0, broken);

    // The term is trimmed and matched without regard to case, so it also hits in the middle of
    // "HelloWorldly".
    const json::Tree results = search("  WORLD ");
    ASSERT_EQ(results.size(), 1U);
    // Context stays inside one transcription: "last" ends at 4.5, just where "ÜBER hello world"
    // starts, yet that match has no contextBefore. The creation time of 10:03 UTC appears as 11:03
    // local time.
    EXPECT_EQ(results[0], json::Tree::parse(R"({
        "sessionId": "found", "title": "title found", "createdAt": "2026-03-01 11:03:00",
        "matchedSegments": [
          {"text": "a HelloWorldly day", "startTime": 1.5, "endTime": 3.0, "speakerName": "Ann",
           "contextBefore": "first", "contextAfter": "last"},
          {"text": "ÜBER hello world", "startTime": 4.5, "endTime": 6.0, "speakerName": "Ann",
           "contextBefore": null, "contextAfter": null}],
        "totalMatches": 2})"));
    // Case is ignored beyond ASCII too: "über" finds "ÜBER".
    EXPECT_EQ(session_ids(search("über")), (std::vector<std::string>{"found"}));
}

// Files of earlier schema versions are searched as they are, and no file is written to: neither
// migrated nor given the indexes of an opened session.
TEST_F(SearchAndDebug, SearchLeavesEverySessionFileAsItWas) {
    // The scripts take a current file back one version at a time. Each starts with the script of
    // the next newer version, so version_1 runs all the steps and its own user_version, set last,
    // is the one that stays.
    const std::string read_indexes =
        "DROP INDEX idx_segments_transcription_start;"
        "DROP INDEX idx_speaker_probabilities_transcription;";
    const std::string version_3 = read_indexes +
                                  "ALTER TABLE device_info DROP COLUMN source_path;"
                                  "PRAGMA user_version = 3;";
    const std::string version_2 = version_3 +
                                  "ALTER TABLE transcriptions DROP COLUMN lang;"
                                  "PRAGMA user_version = 2;";
    const std::string version_1 = version_2 +
                                  "DROP INDEX idx_segment_texts_segment_type_lang;"
                                  "DROP INDEX idx_transcription_texts_type_lang;"
                                  "DROP TABLE segment_texts; DROP TABLE transcription_texts;"
                                  "PRAGMA user_version = 1;";
    struct Case {
        std::string name;
        std::optional<std::string> rewrite;  // none: an empty file
        bool found;
    };
    // For version 5 only the number is raised and the tables stay as they are, so the number alone
    // keeps the file out of the results. The empty file has no tables to search.
    const std::vector<Case> cases = {
        {"version 1", version_1, true},
        {"version 2", version_2, true},
        {"version 3", version_3, true},
        {"version 4 before the read indexes", read_indexes, true},
        {"version 5", "PRAGMA user_version = 5;", false},
        {"empty file", std::nullopt, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string id = "v" + std::to_string(i);
        fs::path file = dir.path() / (id + ".db");
        if (c.rewrite) {
            file = write_database(id, {{"before", "the hello line", "after"}});
            // The connection is a temporary closed at the end of this statement, so the test
            // itself no longer has the file open when its bytes are read.
            test_support::ok(
                test_support::ok(sqlite::Connection::open(file)).execute_batch(*c.rewrite));
        } else {
            std::ofstream{file};
        }
        insert_session(id, static_cast<int>(i), file);
        // Taken after the rewrite and right before the search, so any difference found later comes
        // from the search.
        const std::string before = file_bytes(file);

        const json::Tree results = search("HELLO");
        EXPECT_EQ(session_ids(results),
                  c.found ? std::vector<std::string>{id} : std::vector<std::string>{});
        if (c.found) {
            EXPECT_EQ(results[0]["matchedSegments"], json::Tree::parse(R"([
                {"text": "the hello line", "startTime": 1.5, "endTime": 3.0, "speakerName": "Ann",
                 "contextBefore": "before", "contextAfter": "after"}])"));
        }
        // Checked for the files that give no result as well: a rejected file must not be altered
        // either.
        EXPECT_EQ(file_bytes(file), before);
        // The history row stays behind, but its file is now missing and gets skipped. Otherwise
        // the sessions of earlier passes would match again and the single expected id would be
        // wrong.
        fs::remove(file);
    }
}

// Matches sort by start; where starts tie, by the session's order of transcriptions (earliest
// segment first, then id), which differs from the order of their ids here.
TEST_F(SearchAndDebug, MatchesOfEqualStartFollowTheOrderOfTranscriptions) {
    // An empty list still creates the schema, the speaker and the microphone, but no
    // transcription, so the ids 1 to 4 are free for the rows below.
    const fs::path file = write_database("order", {});
    {
        sqlite::Connection connection = test_support::ok(sqlite::Connection::open(file));
        struct Row {
            int transcription;
            double global_start;
            double start;
            const char* text;
        };
        // The earliest global starts are 2.0, 1.0, 4.0 and 2.0 for transcriptions 1 to 4, which
        // orders them 2, 1, 4, 3; the tie between 1 and 4 goes to the lower id. "hit two-a" starts
        // at 1.0 and comes first, and the four hits at 4.0 then follow that order.
        const Row rows[] = {
            {1, 4.0, 1.0, "hit one"},   {1, 2.0, 0.0, "lead one"},  {2, 1.0, 0.0, "hit two-a"},
            {2, 4.0, 1.0, "hit two-b"}, {3, 4.0, 0.0, "hit three"}, {4, 2.0, 0.0, "lead four"},
            {4, 4.0, 1.0, "hit four"},
        };
        for (int id = 1; id <= 4; ++id) {
            test_support::ok(
                connection.execute("INSERT INTO transcriptions(id, device_id) VALUES (?, 0)", id));
        }
        for (const Row& row : rows) {
            test_support::ok(connection.execute(
                "INSERT INTO segments(transcription_id, text, start, end, global_start, "
                "global_end) VALUES (?, ?, ?, ?, ?, ?)",
                row.transcription, row.text, row.start, row.start + 1.0, row.global_start,
                row.global_start + 1.0));
        }
    }
    insert_session("order", 0, file);
    const json::Tree results = search("hit");
    ASSERT_EQ(results.size(), 1U);
    std::vector<std::string> texts;
    for (const json::Tree& match : results[0]["matchedSegments"]) {
        texts.push_back(match["text"]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"hit two-a", "hit two-b", "hit one", "hit four",
                                               "hit three"}));
    // "hit one" is stored before "lead one" but starts later, so neighbours follow the times and
    // not the order of insertion.
    EXPECT_EQ(results[0]["matchedSegments"][2]["contextBefore"], "lead one");
    // A neighbour may be a match itself: "hit two-a" appears both as a result and as the context
    // of "hit two-b".
    EXPECT_EQ(results[0]["matchedSegments"][1]["contextBefore"], "hit two-a");
    EXPECT_EQ(results[0]["matchedSegments"][0]["contextAfter"], "hit two-b");
}

// Segments whose transcription id names no stored transcription (missing, NULL, a text or a
// fraction) are neither matches nor the neighbours of one.
TEST_F(SearchAndDebug, SegmentsOfNoStoredTranscriptionAreNotSearched) {
    const fs::path file = write_database("orphans", {});
    {
        // The block closes this connection before the search opens the file.
        sqlite::Connection connection = test_support::ok(sqlite::Connection::open(file));
        // Written as a program that does not enforce the foreign key would.
        test_support::ok(connection.execute_batch(
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO transcriptions(id, device_id) VALUES (1, 0), (3, 0);"
            "INSERT INTO segments(transcription_id, text, start, end, global_start, global_end) "
            "VALUES (1, 'lead', 0, 1, 0, 1), (1, 'hit one', 1, 2, 1, 2), "
            "(1.5, 'hit fraction', 2, 3, 2, 3), (2, 'hit missing', 0, 1, 5, 6), "
            "(3, 'hit three', 0, 1, 7, 8), (3, 'tail', 1, 2, 8, 9), "
            "(NULL, 'hit null', 0, 1, 0, 1), ('x', 'hit text', 0, 1, 0, 1);"));
    }
    insert_session("orphans", 0, file);
    const json::Tree results = search("hit");
    ASSERT_EQ(results.size(), 1U);
    const json::Tree& matches = results[0]["matchedSegments"];
    // Six of the eight stored texts contain "hit", but four of them refer to 1.5, 2, NULL and 'x',
    // while only transcriptions 1 and 3 exist.
    ASSERT_EQ(matches.size(), 2U);
    EXPECT_EQ(matches[0]["text"], "hit one");
    EXPECT_EQ(matches[0]["contextBefore"], "lead");
    // "hit fraction" starts exactly where "hit one" ends, so it would show up here if 1.5 were
    // taken for transcription 1.
    EXPECT_TRUE(matches[0]["contextAfter"].is_null());
    EXPECT_EQ(matches[1]["text"], "hit three");
    // "hit missing" lies earlier, at 5 against 7, but belongs to transcription 2, which is not
    // stored, and so is no context.
    EXPECT_TRUE(matches[1]["contextBefore"].is_null());
    EXPECT_EQ(matches[1]["contextAfter"], "tail");
}

TEST_F(SearchAndDebug, WidthAndKanaVariantsDoNotMatchEachOther) {
    insert_session("wide", 1, write_database("wide", {{"ＡＢＣ会議"}}));
    insert_session("katakana", 0, write_database("katakana", {{"カタカナの話"}}));
    struct Case {
        std::string term;
        std::vector<std::string> found;
    };
    // Lower-casing is the only folding applied. A term in another width or in the other kana has
    // to find nothing, which the empty lists stand for.
    const std::vector<Case> cases = {
        {"abc", {}},      {"ａｂｃ", {"wide"}},  // full-width capitals lower-case to full-width
                                                 // small letters
        {"かたかな", {}}, {"カタカナ", {"katakana"}}, {"ｶﾀｶﾅ", {}},  // half-width katakana
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        // Both sessions are listed during every search, so the comparison also shows that the
        // other one was not hit.
        EXPECT_EQ(session_ids(search(c.term)), c.found);
    }
}

TEST_F(SearchAndDebug, ClearingTheProgressSendsAnEmptyText) {
    // The answer itself is just JSON null; the effect of the command is the event checked below.
    EXPECT_EQ(answer("transcript_clear_search_progress"), json::Tree());
    EXPECT_EQ(progress_texts(), (std::vector<std::string>{""}));
}

class SessionFolder : public SearchAndDebug {
  protected:
    // The host shares this settings object with the test, so an output folder set through
    // `settings->lock()` in a test body is what the command reads.
    void SetUp() override {
        SearchAndDebug::SetUp();
        host.state().manage(settings);
    }

    // The session started at 10:00:00 UTC, 11:00:00 in Berlin.
    void insert_started(std::optional<fs::path> recorded_folder) {
        // Created one hour before it started, so a name guessed from the wrong time would begin at
        // 10-00-00 instead of 11-00-00.
        engine::TranscriptHistoryEntry row = entry("s", utc(2026, 3, 1, 9));
        row.started_at = engine::LocalDateTime::from_instant(utc(2026, 3, 1, 10));
        if (recorded_folder) {
            row.session_output_dir = recorded_folder->string();
        }
        insert(row);
    }

    // Folds each outcome into one text: the error's type, the whole reply when the error has no
    // type, or the folder opened last. The last one counts because the list grows with every call
    // in a test.
    std::string open_folder() {
        const Answer reply =
            testing::call(host, "transcript_open_session_folder", R"({"sessionId": "s"})");
        if (!reply.resolved) {
            return json::Tree::parse(reply.json).value("type", reply.json);
        }
        const auto opened = opened_folders();
        return opened.empty() ? "<nothing opened>" : opened.back().string();
    }

    // Only the path; a test creates the folder itself when it needs one.
    fs::path output() const { return dir.path() / "output"; }

    std::shared_ptr<ManagedSettings> settings = std::make_shared<ManagedSettings>();
};

TEST_F(SessionFolder, TheRecordedFolderComesFirst) {
    const fs::path recorded = dir.path() / "recorded";
    fs::create_directories(recorded);
    // The folder matching the start time exists too, so the result shows that the recorded one is
    // preferred.
    fs::create_directories(output() / "2026-03-01_11-00-00");
    settings->lock()->output_dir = output();
    insert_started(recorded);
    EXPECT_EQ(open_folder(), recorded.string());
}

// The recorded folder and the guessed one alike: the kind says the folder cannot be opened, the
// message says why, in the opener's words.
TEST_F(SessionFolder, AFolderTheOpenerRefusesCarriesTheOpenersCause) {
    const fs::path recorded = dir.path() / "recorded";
    fs::create_directories(recorded);
    fs::create_directories(output() / "2026-03-01_11-00-00");
    settings->lock()->output_dir = output();
    refuse_opening("No application is registered as handling this file");
    // The first pass has a recorded folder; the second has none and falls back to the folder named
    // after the start time.
    for (const std::optional<fs::path>& folder :
         {std::optional(recorded), std::optional<fs::path>()}) {
        SCOPED_TRACE(folder.value_or("<guessed>").string());
        insert_started(folder);
        // Called directly because open_folder() would reduce the reply to its type, and here the
        // details and the message matter.
        const Answer reply =
            testing::call(host, "transcript_open_session_folder", R"({"sessionId": "s"})");
        ASSERT_FALSE(reply.resolved);
        EXPECT_EQ(json::Tree::parse(reply.json),
                  json::Tree::parse(
                      R"({"type":"SaveDirectory","details":{"error":"OpenFailed"},)"
                      R"("message":"No application is registered as handling this file"})"));
        // The next pass inserts a row with the same id, so this one has to go first.
        test_support::ok(manager().history_db().delete_history("s"));
    }
}

TEST_F(SessionFolder, AGoneFolderIsGuessedFromTheStartTime) {
    settings->lock()->output_dir = output();
    insert_started(dir.path() / "gone");
    struct Case {
        std::vector<std::string> existing;
        std::string opened;
    };
    // The start is 11-00-00. Names two seconds early and one second late are accepted, while three
    // seconds late is too far. The second case has folders one and two seconds early and opens
    // 10-59-58, so the earliest wins and not the nearest.
    const std::vector<Case> cases = {
        {{"2026-03-01_11-00-01", "2026-03-01_11-00-00"}, "2026-03-01_11-00-00"},
        {{"2026-03-01_11-00-02", "2026-03-01_10-59-58", "2026-03-01_10-59-59"},
         "2026-03-01_10-59-58"},
        {{"2026-03-01_11-00-02", "2026-03-01_11-00-01"}, "2026-03-01_11-00-01"},
        {{"2026-03-01_11-00-03"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        // Starts each pass with an empty output folder, since a folder left from an earlier case
        // could be chosen instead.
        fs::remove_all(output());
        fs::create_directories(output());
        for (const std::string& name : c.existing) {
            fs::create_directories(output() / name);
        }
        // An empty `opened` stands for the fallback: no name fits, so the output folder itself is
        // opened.
        EXPECT_EQ(open_folder(),
                  c.opened.empty() ? output().string() : (output() / c.opened).string());
    }
    // With the output folder gone as well, nothing is left to fall back to and the command fails.
    fs::remove_all(output());
    EXPECT_EQ(open_folder(), "DirectoryNotFound");
}

TEST_F(SessionFolder, TheCreationTimeStandsInForAMissingStart) {
    settings->lock()->output_dir = output();
    insert(entry("s", utc(2026, 3, 1, 9)));
    // Creation at 09:00 UTC is 10-00-00 in Berlin, so this folder is one second late and still
    // accepted.
    fs::create_directories(output() / "2026-03-01_10-00-01");
    EXPECT_EQ(open_folder(), (output() / "2026-03-01_10-00-01").string());
}

TEST_F(SessionFolder, FailuresBeforeAnyFolderIsChosen) {
    EXPECT_EQ(open_folder(), "SessionNotFound");
    // Now the row exists but records no folder, and no output folder has been set, so the command
    // gets one step further before it fails.
    insert_started(std::nullopt);
    EXPECT_EQ(open_folder(), "OutputDirNotSet");
    EXPECT_TRUE(opened_folders().empty());
}

TEST_F(SearchAndDebug, TheSessionReportListsSpeakersAndTheFirstThreeSegments) {
    // Five segments of 1.5 s put the start of the second transcription at 7.5 s.
    const fs::path data = write_database("s", {{"a", "b", "c", "d", "e"}, {"f", "g", "h"}}, 0.0);
    insert_session("s", 0, data);
    std::string expected = "Session: s\nTitle: title s\nCreated: 2026-03-01 11:00:00 +01:00\n";
    expected += "Data file path: Some(\"" + data.string() + "\")\n";
    // Compared as exact text, including indentation and the final line end. Five segments print
    // three and "2 more"; exactly three print no such line.
    expected += R"(File exists: true
Transcripts count: 2
Speakers count: 1
Audio devices count: 1

Speakers:
  ID: 1, Name: 'Ann', Auto: false

Transcripts:
  Transcript 0: device_id=0, segments=5, speakers=1
    Segment 0: 'a' (0s-1.5s)
    Segment 1: 'b' (1.5s-3s)
    Segment 2: 'c' (3s-4.5s)
    ... and 2 more segments
  Transcript 1: device_id=0, segments=3, speakers=1
    Segment 0: 'f' (7.5s-9s)
    Segment 1: 'g' (9s-10.5s)
    Segment 2: 'h' (10.5s-12s)
)";
    EXPECT_EQ(answer("transcript_debug_transcript_data", {{"sessionId", "s"}}), expected);
}

TEST_F(SearchAndDebug, TheSessionReportEndsWhereTheDataIsMissing) {
    // The two rows end the report at different points: one has no path to print, the other prints
    // its path and then finds no file there.
    insert_session("no-path", 0, std::nullopt);
    insert_session("gone", 1, dir.path() / "gone.db");
    EXPECT_EQ(answer("transcript_debug_transcript_data", {{"sessionId", "no-path"}}),
              "Session: no-path\nTitle: title no-path\nCreated: 2026-03-01 11:00:00 +01:00\n"
              "Data file path: None\nNo data file path set\n");
    EXPECT_EQ(answer("transcript_debug_transcript_data", {{"sessionId", "gone"}}),
              "Session: gone\nTitle: title gone\nCreated: 2026-03-01 11:01:00 +01:00\n"
              "Data file path: Some(\"" +
                  (dir.path() / "gone.db").string() +
                  "\")\nFile exists: false\nData file does not exist\n");
    // An unknown id is not an error for this command: it is answered with a text saying so.
    EXPECT_EQ(answer("transcript_debug_transcript_data", {{"sessionId", "unknown"}}),
              "Session 'unknown' not found");
}

TEST_F(SearchAndDebug, TheSummaryListsTheTenNewestSessions) {
    EXPECT_EQ(answer("transcript_debug_all_sessions_summary"), "Latest 0 sessions:\n");
    const fs::path data = write_database("data", {{"x"}});
    for (int i = 0; i < 12; ++i) {
        // Only the newest session has a data file, so the first two entries show the form with a
        // file and the form without one.
        insert_session("s" + std::to_string(i), i, i == 11 ? std::optional(data) : std::nullopt);
    }
    const std::string summary = answer("transcript_debug_all_sessions_summary");
    const std::string expected_head =
        "Latest 10 sessions:\n1. Session: s11 (title s11)\n"
        "   Created: 2026-03-01 11:11:00 +01:00\n"
        "   Data file: Some(\"" +
        data.string() +
        "\")\n   File exists: true\n\n"
        "2. Session: s10 (title s10)\n"
        "   Created: 2026-03-01 11:10:00 +01:00\n"
        "   Data file: None\n\n";
    // Only the start of the summary is compared in full; the two checks below cover where the list
    // ends.
    EXPECT_EQ(summary.substr(0, expected_head.size()), expected_head);
    // Of the rows s0 to s11, the ten newest are s11 down to s2, so s2 gets number 10 and s1 and s0
    // are left out.
    EXPECT_NE(summary.find("10. Session: s2 (title s2)"), std::string::npos);
    // The space after "s1" matters: without it the text would also be found in "Session: s10" and
    // "Session: s11".
    EXPECT_EQ(summary.find("Session: s1 "), std::string::npos);
}

}  // namespace
}  // namespace razuvod::app::transcript
