/*
 * Tests that migrate brings a database from its recorded version to the end of a list of steps, as
 * one unit. Each test starts from an empty in-memory database, then compares the version and the
 * number of tables with what the run should have left. Refused versions and failing steps must
 * leave both as they were before the call.
 */
#include "sqlite/migrations.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "sqlite/connection.hpp"

namespace razuvod::sqlite {
namespace {

// Each step adds one table, so the table count equals the version reached. The second step holds
// two statements, and its index is not counted as a table.
constexpr std::array<std::string_view, 2> MIGRATIONS = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY);",
    "CREATE TABLE b (id INTEGER PRIMARY KEY); CREATE INDEX b_id ON b(id);",
};

std::int64_t table_count(Connection& db) {
    auto statement = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    EXPECT_TRUE(statement->step().value());
    return statement->int64_at(0).value();
}

TEST(Migrations, ApplyPendingStepsOnceAndRecordTheVersion) {
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    // The first step alone, as an older program would have left the file.
    ASSERT_TRUE(migrate(*db, std::span(MIGRATIONS).first(1)));
    EXPECT_EQ(user_version(*db).value(), 1);
    EXPECT_EQ(table_count(*db), 1);

    ASSERT_TRUE(migrate(*db, MIGRATIONS));
    EXPECT_EQ(user_version(*db).value(), 2);
    EXPECT_EQ(table_count(*db), 2);

    // Up to date: nothing runs (a second CREATE TABLE would fail).
    EXPECT_TRUE(migrate(*db, MIGRATIONS));
}

TEST(Migrations, AVersionNoProgramOfOursWroteIsRefusedAndLeftAlone) {
    struct Case {
        std::int64_t version;
        MigrationError::Kind kind;
    };
    // A newer program's version, and negative ones, which would index before the first step.
    for (const Case& c : {Case{5, MigrationError::Kind::DatabaseTooFarAhead},
                          Case{-1, MigrationError::Kind::InvalidVersion},
                          Case{-2147483648, MigrationError::Kind::InvalidVersion}}) {
        SCOPED_TRACE(c.version);
        auto db = Connection::open_in_memory();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute_batch("CREATE TABLE future (x); PRAGMA user_version = " +
                                      std::to_string(c.version)));
        auto result = migrate(*db, MIGRATIONS);
        ASSERT_FALSE(result);
        const auto* error = downcast<MigrationError>(result.error().error());
        ASSERT_NE(error, nullptr) << result.error().debug_string();
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->found_version(), c.version);
        EXPECT_EQ(user_version(*db).value(), c.version);
        // Only the table future is there, so no step ran before the refusal.
        EXPECT_EQ(table_count(*db), 1);
    }
}

TEST(Migrations, AFailingStepRollsBackEveryPendingStep) {
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    // The second step creates b and then fails because a already exists. By then both tables have
    // been made, so a count of 0 shows that the first step was undone along with the second.
    constexpr std::array<std::string_view, 2> broken = {
        "CREATE TABLE a (id INTEGER PRIMARY KEY);",
        "CREATE TABLE b (id INTEGER PRIMARY KEY); CREATE TABLE a (again);",
    };
    ASSERT_FALSE(migrate(*db, broken));
    EXPECT_EQ(user_version(*db).value(), 0);
    EXPECT_EQ(table_count(*db), 0);
}

TEST(Migrations, AStepsFillRunsInsideTheMigrationAndItsFailureUndoesIt) {
    // The insert needs table a, so it can succeed only if the step's SQL has run before its fill.
    const auto fill_a = [](Connection& db) -> Result<void> {
        RZ_TRY(db.execute("INSERT INTO a (id) VALUES (?)", 7));
        return {};
    };
    // Fails after a row has gone in, so there are both a table and data to undo.
    const auto fill_then_fail = [&fill_a](Connection& db) -> Result<void> {
        RZ_TRY(fill_a(db));
        RZ_TRY(db.execute_batch("INSERT INTO missing VALUES (1)"));
        return {};
    };
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    const Migration failing[] = {{.sql = MIGRATIONS[0], .fill = fill_then_fail}};
    ASSERT_FALSE(migrate(*db, failing));
    EXPECT_EQ(user_version(*db).value(), 0);
    EXPECT_EQ(table_count(*db), 0);

    // Runs on the same database: creating a again works only because the failed run left neither
    // the table nor a new version behind.
    const Migration filled[] = {{.sql = MIGRATIONS[0], .fill = fill_a}};
    ASSERT_TRUE(migrate(*db, filled));
    EXPECT_EQ(user_version(*db).value(), 1);
    auto row = db->prepare("SELECT id FROM a");
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->int64_at(0).value(), 7);
}

}  // namespace
}  // namespace razuvod::sqlite
