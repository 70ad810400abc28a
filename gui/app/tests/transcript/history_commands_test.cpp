// The history commands through the command table, over a real history database.

#include <limits>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "json/tree.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::transcript {
namespace {

// Sent with a null payload after a title change or a deletion that succeeded. Refused commands
// send nothing.
const std::string HISTORY_UPDATED = "transcript-history-updated-event";

// Supplies the two order fields, since a query without `orderBy` is refused. Keys in `extra` are
// merged last, so they win over the defaults, and the whole is wrapped under "query" as the
// command expects.
json::Tree list_query(json::Tree extra = json::Tree::object()) {
    json::Tree query = {{"orderBy", "CreatedAt"}, {"orderDesc", true}};
    query.update(extra);
    return {{"query", query}};
}

// Adds numbered sessions to the history fixture. A higher number means a later start, so with the
// descending order of `list_query` the highest number comes first.
class HistoryCommands : public HistoryCommandsFixture {
  protected:
    // Sessions "s00", "s01", ..., a minute apart from 10:00 UTC on 1 March 2026.
    void insert_sessions(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string id = (i < 10 ? "s0" : "s") + std::to_string(i);
            // Minutes carry over into hours: session 59 starts at 10:59 and session 60 would start
            // at 11:00.
            insert(entry(id, utc(2026, 3, 1, 10 + i / 60, i % 60)));
        }
    }
};

TEST_F(HistoryCommands, ListPagesAndCountsTheSelectedRows) {
    insert_sessions(25);
    struct Case {
        json::Tree page;
        std::size_t entries;
        bool has_more;
        std::string first;
    };
    // With 25 rows, offset 20 leaves s04 down to s00, five entries. An offset without a limit has
    // no effect: the last case still gives all 25 from s24 on. The total counts the matching rows,
    // not those on the page.
    const std::vector<Case> cases = {
        {{{"limit", 10}}, 10, true, "s24"},
        {{{"limit", 10}, {"offset", 20}}, 5, false, "s04"},
        {json::Tree::object(), 25, false, "s24"},
        {{{"offset", 20}}, 25, false, "s24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.dump());
        const json::Tree result = answer("transcript_get_history_list", list_query(c.page));
        EXPECT_EQ(result["entries"].size(), c.entries);
        EXPECT_EQ(result["entries"][0]["sessionId"], c.first);
        EXPECT_EQ(result["totalCount"], 25);
        EXPECT_EQ(result["hasMore"], c.has_more);
    }
}

TEST_F(HistoryCommands, MoreIsLeftOnlyWhenThePageEndsBeforeTheLastMatch) {
    insert_sessions(60);
    // The page covers rows 41 to 60. With 60 rows it ends exactly at the last one, so nothing is
    // left; one more row makes the total 61 and `hasMore` true.
    const json::Tree page = list_query({{"limit", 20}, {"offset", 40}});
    EXPECT_EQ(answer("transcript_get_history_list", page)["hasMore"], false);
    insert(entry("s60", utc(2026, 3, 1, 11, 0)));
    const json::Tree result = answer("transcript_get_history_list", page);
    EXPECT_EQ(result["totalCount"], 61);
    EXPECT_EQ(result["hasMore"], true);

    // The sum of this limit and this offset does not fit in 64 bits. The answer must still be an
    // empty page with nothing after it, not a wrapped sum that looks smaller than the total.
    constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max();
    const json::Tree beyond = answer("transcript_get_history_list",
                                     list_query({{"limit", LARGEST}, {"offset", LARGEST}}));
    EXPECT_EQ(beyond["entries"].size(), 0U);
    EXPECT_EQ(beyond["hasMore"], false);
}

TEST_F(HistoryCommands, ADateRangeNeedsBothBoundsAsRfc3339) {
    insert_sessions(3);  // 11:00 .. 11:02 Berlin time
    struct Case {
        json::Tree bounds;
        std::size_t entries;
    };
    // The first range runs from 10:01 to 10:05 UTC, once the +01:00 is taken off, and holds s01
    // and s02, so the lower bound is inclusive. A lone bound, or one that is not RFC 3339, drops
    // the filter and all three rows return, even for a `dateTo` before all of them. The speaker
    // count works the same way: a minimum alone is ignored, while 1 to 5 excludes these rows.
    const std::vector<Case> cases = {
        {{{"dateFrom", "2026-03-01T11:01:00+01:00"}, {"dateTo", "2026-03-01T10:05:00Z"}}, 2},
        {{{"dateFrom", "2026-03-01T11:01:00+01:00"}}, 3},
        {{{"dateTo", "2026-01-01T00:00:00Z"}}, 3},
        {{{"dateFrom", "2026-03-01 11:01"}, {"dateTo", "2026-03-01T10:05:00Z"}}, 3},
        {{{"speakerCountMin", 1}}, 3},
        {{{"speakerCountMin", 1}, {"speakerCountMax", 5}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bounds.dump());
        const json::Tree result = answer("transcript_get_history_list", list_query(c.bounds));
        EXPECT_EQ(result["entries"].size(), c.entries);
    }
}

TEST_F(HistoryCommands, AQueryWithoutItsOrderIsRefusedBeforeTheBodyRuns) {
    // The JSON is written out by hand because `list_query` would fill in the missing field.
    const Answer reply =
        testing::call(host, "transcript_get_history_list", R"({"query": {"orderDesc": true}})");
    EXPECT_FALSE(reply.resolved);
    EXPECT_NE(reply.json.find("orderBy"), std::string::npos) << reply.json;
}

TEST_F(HistoryCommands, EntriesAreRestorableOnlyWithAnExistingDataFile) {
    const fs::path data = dir.path() / "transcript_data.db";
    // Creates a real data file, so that the path of "present" exists on disk. The path of
    // "removed" is never created, and "no-path" has none at all.
    test_support::ok(engine::TranscriptInstance::create(data));
    engine::TranscriptHistoryEntry present = entry("present", utc(2026, 3, 1, 10));
    present.data_file_path = data.string();
    // The entry stores the names as JSON text; the answer below gives them as an array.
    present.participants = R"(["Ann","Bo"])";
    present.finished_at = present.created_at;
    present.duration_seconds = 62;
    engine::TranscriptHistoryEntry removed = entry("removed", utc(2026, 3, 1, 9));
    removed.data_file_path = (dir.path() / "gone.db").string();
    insert(present);
    insert(removed);
    insert(entry("no-path", utc(2026, 3, 1, 8)));

    const json::Tree detail = answer("transcript_get_history_detail", {{"sessionId", "present"}});
    // The entry was created at 10:00 UTC and is shown as 11:00 with the offset +01:00. Values that
    // were never set come out as null, and missing tags as an empty list.
    EXPECT_EQ(detail, json::Tree::parse(R"({"sessionId":"present","title":"meeting",
                 "createdAt":"2026-03-01T11:00:00+01:00","startedAt":null,
                 "finishedAt":"2026-03-01T11:00:00+01:00","durationSeconds":62,"deviceCount":0,
                 "speakerCount":0,"segmentCount":null,"fileSizeBytes":null,
                 "participants":["Ann","Bo"],"tags":[],"isFinished":true,"description":null,
                 "isRestorable":true})"));
    const json::Tree recent = answer("transcript_get_recent_history", {{"limit", 5}});
    // Stops the test if rows are missing, because the next lines index into the list. The newest
    // comes first, so 1 is "removed" and 2 is "no-path".
    ASSERT_EQ(recent.size(), 3U);
    EXPECT_EQ(recent[1]["isRestorable"], false);
    EXPECT_EQ(recent[2]["isRestorable"], false);
    // An unknown session is answered with null, not with an error.
    EXPECT_EQ(answer("transcript_get_history_detail", {{"sessionId", "unknown"}}), json::Tree());
}

// What the recount at start found interrupted is told to the first page that asks, and only to
// it: a page loaded again says nothing more.
TEST_F(HistoryCommands, TheInterruptedSessionsFoundAtStartAreHandedOutOnce) {
    engine::TranscriptHistoryEntry with_audio = entry("with-audio", utc(2026, 3, 1, 10), "朝会");
    with_audio.session_output_dir = "/home/user/録音/朝会";
    // The state is filled directly, in place of the recount at start. The answer keeps the order
    // given here.
    host.state().get<HistoryState>()->keep_interrupted_at_start(
        {with_audio, entry("without", utc(2026, 3, 1, 9))});

    EXPECT_EQ(answer("transcript_take_interrupted_sessions"), json::Tree::parse(R"([
                 {"sessionId":"with-audio","title":"朝会","audioFolder":"/home/user/録音/朝会"},
                 {"sessionId":"without","title":"meeting","audioFolder":null}])"));
    EXPECT_EQ(answer("transcript_take_interrupted_sessions"), json::Tree::parse("[]"));
}

TEST_F(HistoryCommands, RenamingChecksTheTitleBeforeTouchingTheHistory) {
    insert(entry("s", utc(2026, 3, 1, 10)));
    const std::string three_bytes = "会";
    // Needed because the string constructor repeats a single byte, while this character takes
    // three.
    auto repeat = [](const std::string& piece, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            text += piece;
        }
        return text;
    };
    struct Case {
        std::string title;
        std::string error;  // empty: accepted
    };
    // The limit is 255 bytes, not characters: 85 characters of three bytes make 255 and pass, 86
    // make 258 and fail. Length is checked before trimming, so 200 letters and 100 spaces are too
    // long although 200 would remain. The ideographic space U+3000 counts as blank.
    const std::vector<Case> cases = {
        {std::string(255, 'a'), ""},
        {std::string(256, 'a'), "TitleTooLong"},
        {repeat(three_bytes, 85), ""},
        {repeat(three_bytes, 86), "TitleTooLong"},
        {std::string(200, 'a') + std::string(100, ' '), "TitleTooLong"},
        {" \t\u3000 ", "PleaseEnterTitle"},
        {"", "PleaseEnterTitle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.size());
        const json::Tree payload = {{"sessionId", "s"}, {"newTitle", c.title}};
        if (c.error.empty()) {
            EXPECT_EQ(answer("transcript_update_history_title", payload), json::Tree());
            EXPECT_EQ(answer("transcript_get_history_detail", {{"sessionId", "s"}})["title"],
                      c.title);
        } else {
            EXPECT_EQ(rejection("transcript_update_history_title", payload), c.error);
        }
    }
    // One event for each of the two accepted titles, none for the refused ones.
    EXPECT_EQ(emitted().size(), 2U);

    // The title is stored without the blanks around it, while the space between the words stays.
    EXPECT_EQ(answer("transcript_update_history_title",
                     {{"sessionId", "s"}, {"newTitle", "\u3000 Weekly sync \n"}}),
              json::Tree());
    EXPECT_EQ(answer("transcript_get_history_detail", {{"sessionId", "s"}})["title"],
              "Weekly sync");
    EXPECT_EQ(emitted().back(), (EmittedEvent{HISTORY_UPDATED, "null"}));
}

// A rename that matches no row must be an error; otherwise the page would be told of a change that
// never happened.
TEST_F(HistoryCommands, RenamingAnUnknownSessionFailsWithoutAnEvent) {
    EXPECT_EQ(
        rejection("transcript_update_history_title", {{"sessionId", "unknown"}, {"newTitle", "x"}}),
        "SessionNotFound");
    EXPECT_TRUE(emitted().empty());
}

TEST_F(HistoryCommands, DeletingTheRowAloneKeepsTheSessionFolder) {
    const std::string id = test_support::ok(manager().start_session("meeting"));
    const fs::path output = dir.path() / "output" / "2026-03-01_11-00-00";
    fs::create_directories(output);
    test_support::ok(manager().register_session_output_dir(id, output));
    EXPECT_TRUE(answer("transcript_has_active_session").get<bool>());
    // The active session cannot be deleted with its files.
    test_support::ok(manager().save_session(id));
    EXPECT_EQ(rejection("transcript_delete_history", {{"sessionId", id}, {"deleteFiles", true}}),
              "Engine");
    EXPECT_TRUE(emitted().empty());
    // Once the session is finished it is no longer active, and the deletion can go ahead.
    test_support::ok(manager().finish_session(id));
    EXPECT_FALSE(answer("transcript_has_active_session").get<bool>());

    EXPECT_EQ(answer("transcript_delete_history", {{"sessionId", id}, {"deleteFiles", false}}),
              json::Tree());
    // The row is gone, as the null detail below shows, but the folder with its recordings stays.
    EXPECT_TRUE(fs::is_directory(output));
    EXPECT_EQ(answer("transcript_get_history_detail", {{"sessionId", id}}), json::Tree());
    EXPECT_EQ(emitted(), (std::vector<EmittedEvent>{{HISTORY_UPDATED, "null"}}));
}

TEST_F(HistoryCommands, DeletingWithFilesKeepsANewerSessionNestedInside) {
    const fs::path older_output = dir.path() / "output";
    fs::create_directories(older_output);
    const std::string older = test_support::ok(manager().start_session("older"));
    test_support::ok(manager().register_session_output_dir(older, older_output));
    // Both sessions are finished before the deletion, so the refusal below comes from the nested
    // folder and not from a session that is still active.
    test_support::ok(manager().finish_session(older));
    const fs::path newer_output = older_output / "2026-03-01_11-00-00";
    fs::create_directories(newer_output);
    const std::string newer = test_support::ok(manager().start_session("newer"));
    test_support::ok(manager().register_session_output_dir(newer, newer_output));
    test_support::ok(manager().finish_session(newer));

    // Removing the older folder would take the newer session's files with it, so the whole
    // deletion is refused and no event is sent.
    EXPECT_EQ(rejection("transcript_delete_history", {{"sessionId", older}, {"deleteFiles", true}}),
              "Engine");
    EXPECT_TRUE(fs::is_directory(newer_output));
    EXPECT_TRUE(emitted().empty());

    // In the other direction nothing is in the way: the inner folder goes and the outer one stays.
    EXPECT_EQ(answer("transcript_delete_history", {{"sessionId", newer}, {"deleteFiles", true}}),
              json::Tree());
    EXPECT_FALSE(fs::exists(newer_output));
    EXPECT_TRUE(fs::is_directory(older_output));
    EXPECT_EQ(emitted().size(), 1U);
}

TEST_F(HistoryCommands, StatisticsShowTotalsAndAverages) {
    // With no sessions the rate and the average must be zero, not the result of a division by
    // zero.
    const json::Tree empty = answer("transcript_get_history_statistics");
    EXPECT_EQ(empty["completionRate"], 0.0);
    EXPECT_EQ(empty["averageDurationDisplay"], "00:00");

    for (int i = 0; i < 4; ++i) {
        engine::TranscriptHistoryEntry row = entry("s" + std::to_string(i), utc(2026, 3, 1, 10, i));
        row.speaker_count = 3;
        if (i < 2) {
            row.finished_at = row.created_at;
            // The two finished sessions last 3601 and 3602 seconds. Their total of 7203 is
            // 02:00:03, and the average of 3601.5 loses its fraction and shows as 01:00:01.
            // Speakers are averaged over all four sessions, 12 / 4.
            row.duration_seconds = 3601 + i;
        }
        insert(row);
    }
    EXPECT_EQ(answer("transcript_get_history_statistics"),
              json::Tree::parse(R"({"totalSessions":4,"completedSessions":2,"completionRate":0.5,
                 "totalDurationDisplay":"02:00:03","averageDurationDisplay":"01:00:01",
                 "totalSpeakers":12,"averageSpeakers":3.0,"totalFileSizeDisplay":"0 B"})"));
    EXPECT_EQ(answer("transcript_optimize_history_database"), json::Tree());
}

TEST_F(HistoryCommands, StatisticsAverageOverTheCompletedSessions) {
    // Ten sessions, four of them ended, 1000 seconds in all.
    for (int i = 0; i < 10; ++i) {
        engine::TranscriptHistoryEntry row = entry("s" + std::to_string(i), utc(2026, 3, 1, 10, i));
        if (i < 4) {
            row.finished_at = row.created_at;
            // The lengths are 251, 249, 250 and 250 seconds, 1000 in all or 16:40. Divided by the
            // four completed sessions that is 250, or 04:10; dividing by all ten would give 01:40.
            row.duration_seconds = 250 + (i == 0 ? 1 : i == 1 ? -1 : 0);
        }
        insert(row);
    }
    const json::Tree statistics = answer("transcript_get_history_statistics");
    EXPECT_EQ(statistics["completionRate"], 0.4);
    EXPECT_EQ(statistics["averageDurationDisplay"], "04:10");
    EXPECT_EQ(statistics["totalDurationDisplay"], "16:40");
}

TEST_F(HistoryCommands, StatisticsShowDurationsAndSizesInTheirUnits) {
    struct Case {
        std::int64_t seconds;
        std::int64_t bytes;
        std::string duration;
        std::string size;
    };
    // Hours appear from 3600 seconds on and do not roll over into days, so 90061 seconds are
    // 25:01:01. Sizes step up at powers of 1000, not 1024.
    const std::vector<Case> cases = {
        {3599, 999, "59:59", "999 B"},
        {3600, 1000, "01:00:00", "1.0 KB"},
        {90061, 1'500'000, "25:01:01", "1.5 MB"},
        {0, 2'000'000'000, "00:00", "2.0 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration + " " + c.size);
        engine::TranscriptHistoryEntry row = entry("s", utc(2026, 3, 1, 10));
        row.finished_at = row.created_at;
        row.duration_seconds = c.seconds;
        row.file_size_bytes = c.bytes;
        insert(row);
        const json::Tree statistics = answer("transcript_get_history_statistics");
        EXPECT_EQ(statistics["totalDurationDisplay"], c.duration);
        EXPECT_EQ(statistics["averageDurationDisplay"], c.duration);
        EXPECT_EQ(statistics["totalFileSizeDisplay"], c.size);
        // Empties the history for the next case, which inserts "s" again. With a single row the
        // average equals the total.
        test_support::ok(manager().delete_session_history("s"));
    }
}

}  // namespace
}  // namespace razuvod::app::transcript
