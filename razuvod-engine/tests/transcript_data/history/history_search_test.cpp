/*
 * Checks searching, counting and ordering of history rows against a real SQLite file, then how the
 * ordering enum is read from JSON and described as a type. The database tests insert rows through
 * the fixture, run a query, and compare session ids as ordered lists, so a wrong order fails just
 * as a wrong row does. Two of them also open a second connection, one to see the texts as stored
 * and one to spoil a row. The enum tests at the end need no database and use the plain TEST macro.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/type_catalogue.hpp"
#include "sqlite/sqlite_error.hpp"
#include "transcript_data/history/transcript_history_database.hpp"

namespace razuvod::engine {
namespace {

using Ids = std::vector<std::string>;

// Reduces rows to their session ids in result order, so one comparison covers both which rows were
// found and how they were sorted.
Ids ids(const std::vector<TranscriptHistoryEntry>& rows) {
    Ids out;
    for (const TranscriptHistoryEntry& row : rows) {
        out.push_back(row.session_id);
    }
    return out;
}

class HistorySearch : public HistoryFixture {
  protected:
    // A failed search is recorded as a non-fatal failure and gives an empty list, so a loop over
    // cases carries on. A case that expects no rows still fails then, because the failure is
    // already recorded.
    Ids search(const TranscriptHistoryQuery& query) {
        auto rows = db().search_history(query);
        if (!rows) {
            ADD_FAILURE() << rows.error().debug_string();
            return {};
        }
        return ids(*rows);
    }

    std::int64_t count(const TranscriptHistoryQuery& query) {
        return db().count_history(query).value();
    }
};

// Berlin leaves summer time at 01:00 UTC on 25 October 2026: rows written an hour apart read
// 01:30+02:00, 02:30+02:00, 02:30+01:00, 03:30+01:00. As texts, the third sorts before the
// second.
class AcrossTheAutumnChange : public HistorySearch {
  protected:
    // The fixture's members, among them the Berlin time zone, are constructed before SetUp runs,
    // so entry() already takes its offsets from Berlin: 23:30 UTC on the 24th becomes 01:30+02:00
    // on the 25th.
    void SetUp() override {
        insert(entry("a", utc(2026, 10, 24, 23, 30)));
        insert(entry("b", utc(2026, 10, 25, 0, 30)));
        insert(entry("c", utc(2026, 10, 25, 1, 30)));
        insert(entry("d", utc(2026, 10, 25, 2, 30)));
    }
};

TEST_F(AcrossTheAutumnChange, RowsListInInstantOrder) {
    // Reading the texts in rowid order gives the insertion order, which does not depend on the
    // created_at ordering under test.
    sqlite::Connection connection = raw();
    auto texts = connection.prepare("SELECT created_at FROM transcript_history ORDER BY rowid");
    std::vector<std::string> stored;
    while (texts->step().value()) {
        stored.push_back(texts->text_at(0).value());
    }
    // Establishes that local times with their offsets are what is stored. If the texts were in
    // UTC, sorting them as plain text would be enough and the order checks below would prove
    // nothing.
    EXPECT_EQ(stored,
              (std::vector<std::string>{"2026-10-25T01:30:00+02:00", "2026-10-25T02:30:00+02:00",
                                        "2026-10-25T02:30:00+01:00", "2026-10-25T03:30:00+01:00"}));

    // Sorting the stored texts would give a, c, b, d here, and d, b, c, a for the descending
    // search.
    EXPECT_EQ(search({}), (Ids{"a", "b", "c", "d"}));
    EXPECT_EQ(search({.order_desc = true}), (Ids{"d", "c", "b", "a"}));
    // Recent rows come newest first, and asking for more than the four rows present returns what
    // there is.
    EXPECT_EQ(ids(db().get_recent_history(2).value()), (Ids{"d", "c"}));
    EXPECT_EQ(ids(db().get_recent_history(5).value()), (Ids{"d", "c", "b", "a"}));
}

TEST_F(AcrossTheAutumnChange, ADateRangeSelectsTheSameRowsInEitherOffset) {
    // From b to c inclusive, the bounds written in Berlin's summer offset, its winter offset
    // and UTC.
    const SystemNanoseconds from = utc(2026, 10, 25, 0, 30);
    // Both bounds fall exactly on a row, so an exclusive comparison at either end would lose b or
    // c.
    const SystemNanoseconds to = utc(2026, 10, 25, 1, 30);
    for (const std::chrono::seconds offset :
         {std::chrono::seconds{7200}, std::chrono::seconds{3600}, std::chrono::seconds{0}}) {
        // Comparing bounds and rows as texts would pick different rows for each offset. With 3600
        // the range reads 01:30+01:00 to 02:30+01:00, which as text takes in a (01:30+02:00) and c
        // but not b (02:30+02:00). With 7200 it would take b and d.
        const TranscriptHistoryQuery query{
            .date_range = std::pair{LocalDateTime{from, offset}, LocalDateTime{to, offset}}};
        EXPECT_EQ(search(query), (Ids{"b", "c"})) << offset.count();
        EXPECT_EQ(count(query), 2) << offset.count();
    }
}

TEST_F(HistorySearch, TextFiltersMatchLiterally) {
    // The rows share one creation time, so they differ in their texts alone and need an explicit
    // order when compared.
    auto titled = [&](std::string id, std::string title, std::string participants,
                      std::string tags) {
        TranscriptHistoryEntry row = entry(std::move(id), utc(2026, 1, 1, 9), std::move(title));
        row.participants = std::move(participants);
        row.tags = std::move(tags);
        insert(row);
    };
    // The rows form pairs that tell a literal match from an SQL LIKE pattern, where % stands for
    // any run of characters and _ for a single one: "50%" as a pattern would also find "500 plan",
    // and "a_b" would also find "axb".
    titled("percent", "50%", R"(["山田","Bob"])", R"(["100%"])");
    titled("plan", "500 plan", R"(["Bobby"])", R"(["1000"])");
    titled("underscore", "a_b", "[]", R"(["x_y"])");
    titled("letter", "axb", "[]", R"(["xzy"])");
    titled("backslash", R"(C:\dir)", "[]", "[]");

    struct Case {
        TranscriptHistoryQuery query;
        Ids found;
    };
    // The tag filter "0%" as a pattern would match "1000" as well as "100%". An empty title filter
    // keeps all five rows, and two filters in one query must both hold: "50" alone finds two
    // titles, the added tag "1000" leaves just plan.
    const std::vector<Case> cases = {
        {{.title_filter = "50%"}, {"percent"}},
        {{.title_filter = "50"}, {"percent", "plan"}},
        {{.title_filter = "PLAN"}, {"plan"}},  // ASCII letters without regard to case
        {{.title_filter = "a_b"}, {"underscore"}},
        {{.title_filter = "_"}, {"underscore"}},
        {{.title_filter = R"(\)"}, {"backslash"}},
        {{.title_filter = R"(C:\d)"}, {"backslash"}},
        {{.title_filter = ""}, {"percent", "plan", "backslash", "underscore", "letter"}},
        {{.participant_filter = "山田"}, {"percent"}},
        {{.participant_filter = R"("Bob")"}, {"percent"}},  // the JSON text, quotes included
        {{.participant_filter = "Bob"}, {"percent", "plan"}},
        {{.tag_filter = "0%"}, {"percent"}},
        {{.tag_filter = "x_y"}, {"underscore"}},
        {{.title_filter = "50", .tag_filter = "1000"}, {"plan"}},
    };
    for (const Case& c : cases) {
        // Ordered by title, in byte order: 50%, 500 plan, C:\dir, a_b, axb.
        TranscriptHistoryQuery query = c.query;
        // Creation times are equal, so without this the expected order would not be settled by the
        // data.
        query.order_by = TranscriptHistoryOrderBy::Title;
        const std::string filters = query.title_filter.value_or("") + "|" +
                                    query.participant_filter.value_or("") + "|" +
                                    query.tag_filter.value_or("");
        EXPECT_EQ(search(query), c.found) << filters;
        // No case here sets a limit, so the count must equal the number of rows found.
        EXPECT_EQ(count(query), static_cast<std::int64_t>(c.found.size())) << filters;
    }
}

TEST_F(HistorySearch, NumericRangesFinishedFlagAndPaging) {
    // Rows r0 … r19, an hour apart: speaker counts 0-4 repeating, durations r*60 with every
    // fifth row unknown, the even rows finished.
    for (int i = 0; i < 20; ++i) {
        TranscriptHistoryEntry row = entry("r" + std::to_string(i), utc(2026, 1, 1, i));
        row.speaker_count = i % 5;
        // The rows left without a duration are r4, r9, r14 and r19, the same ones that have 4
        // speakers.
        if (i % 5 != 4) {
            row.duration_seconds = i * 60;
        }
        // A row counts as finished when finished_at is set; its value plays no part in the flag.
        if (i % 2 == 0) {
            row.finished_at = row.created_at;
        }
        insert(row);
    }
    Ids all;
    for (int i = 0; i < 20; ++i) {
        all.push_back("r" + std::to_string(i));
    }
    struct Case {
        const char* name;
        TranscriptHistoryQuery query;
        Ids found;
        // Kept apart from the size of found because limit and offset do not affect the count:
        // "page" finds two rows yet counts 20.
        std::int64_t counted;
    };
    // Ranges include both ends: 60-300 takes r1 (60 s) through r5 (300 s), while r4 drops out
    // because its duration is unknown. A finished_only of false selects the unfinished rows and
    // does not mean "no filter"; leaving it unset does.
    const std::vector<Case> cases = {
        {"offset without limit is dropped", {.offset = 18}, all, 20},
        {"limit 0", {.limit = 0}, {}, 20},
        {"negative limit sets no bound", {.limit = -1}, all, 20},
        {"negative limit with offset", {.limit = -1, .offset = 18}, {"r18", "r19"}, 20},
        {"page", {.limit = 2, .offset = 3}, {"r3", "r4"}, 20},
        {"speakers 2-3, at most ten of them",
         {.speaker_count_range = std::pair{2, 3}, .limit = 10},
         {"r2", "r3", "r7", "r8", "r12", "r13", "r17", "r18"},
         8},
        {"speakers 2-3 limit 3",
         {.speaker_count_range = std::pair{2, 3}, .limit = 3},
         {"r2", "r3", "r7"},
         8},
        {"duration 60-300", {.duration_range = std::pair{60, 300}}, {"r1", "r2", "r3", "r5"}, 4},
        {"unfinished with 4 speakers",
         {.speaker_count_range = std::pair{4, 4}, .finished_only = false},
         {"r9", "r19"},
         2},
        {"finished with 4 speakers",
         {.speaker_count_range = std::pair{4, 4}, .finished_only = true},
         {"r4", "r14"},
         2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search(c.query), c.found) << c.name;
        EXPECT_EQ(count(c.query), c.counted) << c.name;
    }
}

TEST_F(HistorySearch, RowsWithoutTheOrderingValueComeFirstAscendingAndLastDescending) {
    TranscriptHistoryEntry short_one = entry("short", utc(2026, 1, 1, 9));
    short_one.duration_seconds = 60;
    short_one.finished_at = LocalDateTime::from_instant(utc(2026, 1, 1, 10));
    // Created between the other two, so creation order (short, unknown, long) differs from each
    // result expected below.
    TranscriptHistoryEntry unknown = entry("unknown", utc(2026, 1, 1, 10));
    TranscriptHistoryEntry long_one = entry("long", utc(2026, 1, 1, 11));
    long_one.duration_seconds = 600;
    long_one.finished_at = LocalDateTime::from_instant(utc(2026, 7, 1, 10));
    for (const auto& row : {short_one, unknown, long_one}) {
        insert(row);
    }
    using enum TranscriptHistoryOrderBy;
    // SQLite sorts NULL below other values, which puts the unknown row first ascending and last
    // descending.
    EXPECT_EQ(search({.order_by = Duration}), (Ids{"unknown", "short", "long"}));
    EXPECT_EQ(search({.order_by = Duration, .order_desc = true}),
              (Ids{"long", "short", "unknown"}));
    EXPECT_EQ(search({.order_by = FinishedAt}), (Ids{"unknown", "short", "long"}));
    EXPECT_EQ(search({.order_by = FinishedAt, .order_desc = true}),
              (Ids{"long", "short", "unknown"}));
}

TEST_F(HistorySearch, AnUnreadableRowFailsTheWholeSearch) {
    insert(entry("good", utc(2026, 1, 1, 9)));
    insert(entry("bad", utc(2026, 1, 1, 10)));
    {
        // The inner scope closes this second connection before the search runs.
        sqlite::Connection connection = raw();
        ASSERT_TRUE(connection.execute_batch(
            "UPDATE transcript_history SET updated_at = 'yesterday' WHERE session_id = 'bad'"));
    }
    // One bad time turns the whole result into an error; the readable row is not returned on its
    // own.
    auto rows = db().search_history({});
    ASSERT_FALSE(rows);
    const auto* error = downcast<sqlite::SqliteError>(rows.error().error());
    ASSERT_NE(error, nullptr) << rows.error().debug_string();
    EXPECT_EQ(error->kind(), sqlite::SqliteError::Kind::InvalidColumnType);
    // Counting still succeeds, as it does not need the row's times to be readable.
    EXPECT_EQ(count({}), 2);
}

// The parse result is taken without a check, so the text must be well-formed JSON; the errors
// under test come from the reading step.
json::ReadResult<TranscriptHistoryOrderBy> read_order(std::string_view text) {
    return json::read<TranscriptHistoryOrderBy>(json::parse(text).value());
}

TEST(TranscriptHistoryOrderBy, ReadsTheNameOrASingleKeyObjectWithNull) {
    using enum TranscriptHistoryOrderBy;
    const std::vector<std::pair<std::string, TranscriptHistoryOrderBy>> accepted = {
        {R"("Title")", Title},
        {R"({"Title":null})", Title},
        {R"("CreatedAt")", CreatedAt},
        {R"("SpeakerCount")", SpeakerCount},
        {R"({"UpdatedAt":null})", UpdatedAt},
    };
    for (const auto& [text, order_by] : accepted) {
        auto read = read_order(text);
        ASSERT_TRUE(read) << text << ": " << read.error().to_string();
        EXPECT_EQ(*read, order_by) << text;
    }
    // Names are case-sensitive, and an object must hold exactly one key whose value is null. Two
    // valid names together are refused for their number, as is the empty object.
    const std::vector<std::pair<std::string, json::ReadErrorKind>> refused = {
        {R"("title")", json::ReadErrorKind::UnknownVariant},
        {R"({"title":null})", json::ReadErrorKind::UnknownVariant},
        {R"(3)", json::ReadErrorKind::InvalidType},
        {R"(null)", json::ReadErrorKind::InvalidType},
        {R"(["Title"])", json::ReadErrorKind::InvalidType},
        {R"({"Title":1})", json::ReadErrorKind::InvalidType},
        {R"({})", json::ReadErrorKind::InvalidLength},
        {R"({"Title":null,"Priority":null})", json::ReadErrorKind::InvalidLength},
    };
    for (const auto& [text, kind] : refused) {
        auto read = read_order(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind, kind) << text << ": " << read.error().to_string();
    }
    // The message lists the accepted names in a fixed order, so adding or reordering values
    // changes this text.
    EXPECT_EQ(read_order(R"("title")").error().to_string(),
              "unknown variant `title`, expected one of `CreatedAt`, `StartedAt`, `FinishedAt`, "
              "`Duration`, `Title`, `SpeakerCount`, `Priority`, `UpdatedAt`");
    EXPECT_EQ(read_order("3").error().to_string(),
              "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(json::debug_text(SpeakerCount), "SpeakerCount");
}

TEST(TranscriptHistoryOrderBy, TypeDefinitionNamesTheEightValuesWithTheirDocs) {
    json::TypeCatalogue catalogue;
    type_definition(catalogue, json::As<TranscriptHistoryOrderBy>{});
    const json::NamedType* entry =
        catalogue.find("razuvod_engine::transcribe::history::TranscriptHistoryOrderBy");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->docs, " 履歴の並び替え基準");
    std::vector<std::string> variants;
    // The docs keep their leading space, so joining name and docs yields "Title タイトル順" with no
    // separator added.
    for (const json::Variant& variant : std::get<json::Enumeration>(entry->body).variants) {
        variants.push_back(variant.name + variant.docs);
    }
    EXPECT_EQ(variants, (std::vector<std::string>{
                            "CreatedAt 作成日時順", "StartedAt 開始日時順", "FinishedAt 終了日時順",
                            "Duration 継続時間順", "Title タイトル順", "SpeakerCount 話者数順",
                            "Priority 優先度順", "UpdatedAt 最終更新日時順"}));
}

}  // namespace
}  // namespace razuvod::engine
