/*
 * Tests the statement cache through prepare_cached on a connection. Inner blocks matter
 * throughout: a CachedStatement returns to the cache when its block ends, and the next request for
 * the same text can then take it. Reuse can't be seen from query results alone, so the tests count
 * the statements SQLite holds for the connection.
 */
#include "sqlite/statement_cache.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

#include "sqlite/connection.hpp"

namespace razuvod::sqlite {
namespace {

// How many prepared statements the connection holds, kept or in use.
int statements_of(const Connection& db) {
    int count = 0;
    // SQLite lists a connection's statements itself: a null start gives the first, and each one
    // leads to the next until null.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db.handle(), nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db.handle(), stmt))
        ++count;
    return count;
}

class StatementCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(db_.execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"));
    }
    // The test framework builds a new fixture for each test, so each has its own database and an
    // empty cache.
    Connection db_ = Connection::open_in_memory().value();
};

TEST_F(StatementCacheTest, AStatementComesBackResetWithoutItsValues) {
    constexpr std::string_view SQL = "SELECT a, ? FROM t ORDER BY a";
    {
        CachedStatement first = db_.prepare_cached(SQL).value();
        ASSERT_TRUE(first.bind(1, std::int64_t{7}));
        ASSERT_TRUE(first.step().value());  // left on its first row
    }
    CachedStatement again = db_.prepare_cached(SQL).value();
    // A count of 1 means that the first statement was taken again, not a second one prepared
    // beside it.
    EXPECT_EQ(statements_of(db_), 1);
    ASSERT_TRUE(again.step().value());
    // Without the reset, this step would have gone on to the row with 2.
    EXPECT_EQ(again.int64_at(0).value(), 1);
    // The 7 bound earlier would still show here if the values had not been cleared.
    EXPECT_TRUE(again.is_null(1));
}

TEST_F(StatementCacheTest, StatementsInUseAtOnceAreEachTheirOwn) {
    constexpr std::string_view SQL = "SELECT a FROM t ORDER BY a";
    CachedStatement outer = db_.prepare_cached(SQL).value();
    ASSERT_TRUE(outer.step().value());
    {
        CachedStatement inner = db_.prepare_cached(SQL).value();
        // The outer statement is out of the cache while in use, so the same text had to be
        // prepared a second time.
        EXPECT_EQ(statements_of(db_), 2);
        ASSERT_TRUE(inner.step().value());
        ASSERT_TRUE(inner.step().value());
        EXPECT_EQ(inner.int64_at(0).value(), 2);
    }
    // The inner statement went on to row 2, yet the outer one still stands on row 1.
    EXPECT_EQ(outer.int64_at(0).value(), 1);
    ASSERT_TRUE(outer.step().value());
    EXPECT_EQ(outer.int64_at(0).value(), 2);
}

TEST_F(StatementCacheTest, OnlyTheLatestTextsAreKept) {
    const auto run = [&](std::size_t i) {
        CachedStatement statement = db_.prepare_cached("SELECT " + std::to_string(i)).value();
        EXPECT_TRUE(statement.step().value());
        EXPECT_EQ(statement.int64_at(0).value(), static_cast<std::int64_t>(i));
    };
    // The bound is inclusive: with a CAPACITY of 16, i runs from 0 to 16. That makes 17 texts, one
    // too many, and "SELECT 0" is dropped.
    for (std::size_t i = 0; i <= StatementCache::CAPACITY; ++i)
        run(i);
    EXPECT_EQ(statements_of(db_), static_cast<int>(StatementCache::CAPACITY));
    run(StatementCache::CAPACITY);  // the latest is still kept
    run(0);                         // the oldest was dropped and is prepared again
    // Bringing "SELECT 0" back pushed out the oldest text left, "SELECT 1", so the count stays at
    // 16.
    EXPECT_EQ(statements_of(db_), static_cast<int>(StatementCache::CAPACITY));
}

TEST_F(StatementCacheTest, AKeptStatementSeesAChangedSchema) {
    constexpr std::string_view SQL = "SELECT * FROM t";
    {
        CachedStatement before = db_.prepare_cached(SQL).value();
        ASSERT_TRUE(before.step().value());
    }
    ASSERT_TRUE(db_.execute_batch("ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'x'"));
    // The kept statement was prepared when t had one column; reading column 1 below shows that its
    // next run picks up the new one.
    CachedStatement after = db_.prepare_cached(SQL).value();
    ASSERT_TRUE(after.step().value());
    EXPECT_EQ(after.text_at(1).value(), "x");
}

TEST_F(StatementCacheTest, AMovedConnectionKeepsItsStatements) {
    { ASSERT_TRUE(db_.prepare_cached("SELECT a FROM t").value().step().value()); }
    Connection moved = std::move(db_);
    EXPECT_EQ(statements_of(moved), 1);
    CachedStatement statement = moved.prepare_cached("SELECT a FROM t").value();
    EXPECT_TRUE(statement.step().value());
    // Still 1 after another run, so the moved connection took its kept statement instead of
    // preparing a new one.
    EXPECT_EQ(statements_of(moved), 1);
}

}  // namespace
}  // namespace razuvod::sqlite
