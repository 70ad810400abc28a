/*
 * Tests connections, statements and transactions against a real SQLite, in files where opening is
 * the subject and in memory elsewhere. The first tests cover the settings a connection opens with
 * and how file names are read. The next ones send values through bind and the column reads, with
 * NULL and empty values kept apart, then check the codes and messages of errors. The last one
 * checks that dropping a transaction undoes its work. Small helpers read a single integer, a
 * configuration flag or the SQLite error within an error stack.
 */
#include "sqlite/connection.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "sqlite/sqlite_error.hpp"
#include "sqlite/transaction.hpp"

namespace razuvod::sqlite {
namespace {

// A folder that lives as long as the test's scope. It is declared before the connections in each
// test, so it is destroyed after them, when their files are closed.
class TempDir {
  public:
    TempDir() {
        // The process id keeps test processes running side by side apart, and the test name
        // separates tests within one process.
        path_ = std::filesystem::temp_directory_path() /
                ("razuvod-sqlite-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended without its destructor may have left a folder of the same name, whose
        // old database would change the results.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Reads the first column of the first row, so the query must give a row with an integer that is
// not NULL there.
std::int64_t query_int(Connection& db, const char* sql) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement) << statement.error().to_string();
    EXPECT_TRUE(statement->step().value());
    return statement->int64_at(0).value();
}

// The reference points to the error held by the stack, so the stack must outlive its use.
const SqliteError& root_sqlite_error(const ErrorStack& stack) {
    const auto* error = downcast<SqliteError>(stack.error());
    EXPECT_NE(error, nullptr) << stack.debug_string();
    return *error;
}

TEST(Connection, OpensWithTheApplicationDefaults) {
    TempDir dir;
    auto db = Connection::open(dir.path() / "defaults.db");
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_EQ(query_int(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_int(*db, "PRAGMA busy_timeout"), Connection::BUSY_TIMEOUT_MS);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "defaults.db"));
}

int db_flag(Connection& db, int option) {
    // Neither 0 nor 1, so a call that wrote nothing could not pass for a flag's state.
    int value = -1;
    // A negative argument asks for the flag's present state without changing it; SQLite writes the
    // answer to value.
    EXPECT_EQ(sqlite3_db_config(db.handle(), option, -1, &value), SQLITE_OK);
    return value;
}

TEST(Connection, OpenOptionsSetTheTimeOutDefensiveModeAndSchemaTrust) {
    TempDir dir;
    struct Case {
        const char* name;
        OpenOptions options;
        int busy_timeout_ms;
        int defensive;
        int trusted_schema;
    };
    // The columns after the options are the expected time-out, defensive flag and trusted-schema
    // flag. The last case changes the time-out alone, and so shows that the two flags keep their
    // defaults of 0 and 1.
    const Case cases[] = {
        {"defaults", OpenOptions{}, Connection::BUSY_TIMEOUT_MS, 0, 1},
        {"untrusted file", OpenOptions::untrusted_file(), Connection::BUSY_TIMEOUT_MS, 1, 0},
        {"short time-out", OpenOptions{.busy_timeout = std::chrono::milliseconds(20)}, 20, 0, 1},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / (std::string(c.name) + ".db");
        // The writable open comes first because it creates the file; a read-only open of a missing
        // file would fail.
        for (bool read_only : {false, true}) {
            auto db = read_only ? Connection::open_read_only(path, c.options)
                                : Connection::open(path, c.options);
            ASSERT_TRUE(db) << c.name << ": " << db.error().to_string();
            EXPECT_EQ(query_int(*db, "PRAGMA busy_timeout"), c.busy_timeout_ms) << c.name;
            EXPECT_EQ(query_int(*db, "PRAGMA foreign_keys"), 1) << c.name;
            EXPECT_EQ(db_flag(*db, SQLITE_DBCONFIG_DEFENSIVE), c.defensive) << c.name;
            EXPECT_EQ(db_flag(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA), c.trusted_schema) << c.name;
        }
    }
}

TEST(Connection, AnUntrustedFileCannotHaveItsSchemaRewritten) {
    TempDir dir;
    const auto path = dir.path() / "corpus.db";
    // The connection is a temporary that closes at the end of this statement, so the table is in
    // the file before the next open.
    ASSERT_TRUE(Connection::open(path).value().execute_batch("CREATE TABLE t (v TEXT)"));

    auto db = Connection::open(path, OpenOptions::untrusted_file());
    ASSERT_TRUE(db) << db.error().to_string();
    // Defensive mode ignores writable_schema, so the schema table stays read-only.
    auto rewrite = db->execute_batch(
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_schema SET sql = 'CREATE TABLE t (v TEXT, w TEXT)' WHERE name = 't'");
    EXPECT_FALSE(rewrite);
    // The rewritten text would have given the table two columns, so a count of 1 shows that the
    // stored schema still holds.
    EXPECT_EQ(query_int(*db, "SELECT count(*) FROM pragma_table_info('t')"), 1);
}

TEST(Connection, ANameBeginningWithFileIsAPlainFileName) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The name must be relative, since a full path would not begin with "file:". The working
    // directory is changed so that the file still lands in the temporary folder.
    std::filesystem::current_path(dir.path());
    {
        // Read as a URI, this would open "plain.db" read-only and fail for the missing file.
        auto db = Connection::open("file:plain.db?mode=ro", OpenOptions::untrusted_file());
        ASSERT_TRUE(db) << db.error().to_string();
        EXPECT_TRUE(db->execute_batch("CREATE TABLE t (v TEXT)"));
    }
    // The directory belongs to the whole process, so it is put back for later tests, after the
    // block above has closed the connection.
    std::filesystem::current_path(previous);
    // The whole string, query part included, is the name on disk.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:plain.db?mode=ro"));
}

TEST(Connection, OpeningAFileInAMissingFolderFails) {
    TempDir dir;
    auto db = Connection::open(dir.path() / "missing" / "x.db");
    ASSERT_FALSE(db);
    // SQLite creates a missing file but not the folders above it.
    EXPECT_EQ(root_sqlite_error(db.error()).code(), SQLITE_CANTOPEN);
}

TEST(Connection, BoundValuesRoundTripUnchanged) {
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"));
    // Quotes and SQL in a value stay a value.
    const std::string text = "it's'); DROP TABLE t; --日本語";
    // The leading 0 would cut the value short if it were handled as a C string, and 255 is the
    // largest byte.
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
    // The empty optional goes through the nullptr overload and is stored as NULL in column n.
    auto inserted = db->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", std::int64_t{-7}, 2.5, text,
                                Blob{bytes}, std::optional<std::string>{});
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    EXPECT_EQ(*inserted, 1);

    auto row = db->prepare("SELECT i, r, s, b, n FROM t");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->int64_at(0).value(), -7);
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(row->double_at(1).value(), 2.5);
    EXPECT_EQ(row->text_at(2).value(), text);
    EXPECT_EQ(row->text_view_at(2).value(), text);
    EXPECT_EQ(row->blob_at(3).value(), bytes);
    EXPECT_TRUE(row->is_null(4));
    auto null_read = row->text_at(4);
    ASSERT_FALSE(null_read);
    // The expected text is exactly 45 characters long; whatever the error adds after it is left
    // out of the comparison.
    EXPECT_EQ(null_read.error().to_string().substr(0, 45),
              "Invalid column type Null at index: 4, name: n");
    EXPECT_FALSE(row->text_view_at(4));
    // One row was inserted, so the second step reports the end.
    EXPECT_FALSE(row->step().value());

    // An integer read tells a stored 0 from a NULL, which reads as 0 in SQLite.
    auto integers = db->prepare("SELECT 0, NULL, 5");
    ASSERT_TRUE(integers);
    ASSERT_TRUE(integers->step().value());
    EXPECT_EQ(integers->int64_at(0).value(), 0);
    auto null_integer = integers->int64_at(1);
    ASSERT_FALSE(null_integer);
    EXPECT_TRUE(null_integer.error().to_string().starts_with("Invalid column type Null at index: 1"));
    EXPECT_EQ(integers->int64_at(2).value(), 5);
}

// Both reads of a column that may be NULL give none for a NULL only, whichever they ask first.
TEST(Connection, NullableTextReadsTellANullFromAnEmptyValue) {
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    // One column for each case: a NULL, an empty text, a plain text, an empty blob and an integer.
    // The blob must read as empty text rather than none, and the integer is converted to "5".
    auto row = db->prepare("SELECT NULL, '', 'a', x'', 5");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->step().value());
    const std::optional<std::string_view> expected[] = {std::nullopt, "", "a", "", "5"};
    for (int column = 0; column < static_cast<int>(std::size(expected)); ++column) {
        EXPECT_EQ(row->optional_text_view_at(column), expected[column]) << column;
        EXPECT_EQ(row->mostly_null_text_view_at(column), expected[column]) << column;
    }
}

// An empty text or blob, whatever pointer its view carries, is stored empty, never NULL.
TEST(Connection, EmptyValuesAreStoredEmptyNotNull) {
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    // NOT NULL makes the insert itself fail if an empty value were bound as NULL; typeof then
    // shows that each kept its own storage class.
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (s TEXT NOT NULL, b BLOB NOT NULL)"));
    auto inserted =
        db->execute("INSERT INTO t VALUES (?, ?)", std::string_view{}, Blob{{}});
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    auto row = db->prepare("SELECT typeof(s), typeof(b) FROM t");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->text_at(0).value(), "text");
    EXPECT_EQ(row->text_at(1).value(), "blob");
}

TEST(Connection, ErrorsCarryTheExtendedCodeAndMessage) {
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->execute_batch("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                          "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id));"
                          "CREATE TABLE u (v TEXT UNIQUE)"));

    struct Case {
        const char* sql;
        int extended_code;
        const char* message;
    };
    // The first case has no parent row 42 and depends on the foreign keys that open switches on.
    // The second breaks the constraint within a single statement.
    const Case cases[] = {
        {"INSERT INTO child VALUES (42)", SQLITE_CONSTRAINT_FOREIGNKEY,
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO u VALUES ('a'), ('a')", SQLITE_CONSTRAINT_UNIQUE,
         "UNIQUE constraint failed: u.v"},
    };
    for (const auto& c : cases) {
        auto result = db->execute(c.sql);
        ASSERT_FALSE(result) << c.sql;
        const SqliteError& error = root_sqlite_error(result.error());
        EXPECT_EQ(error.extended_code(), c.extended_code) << c.sql;
        // An extended code holds the primary code in its low byte, so both cases share
        // SQLITE_CONSTRAINT while their extended codes differ.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT) << c.sql;
        EXPECT_EQ(error.message(), c.message) << c.sql;
    }

    // SQLite parses the text while preparing it, so the error arrives before any step.
    auto syntax = db->prepare("SELEC 1");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(root_sqlite_error(syntax.error()).code(), SQLITE_ERROR);
    EXPECT_NE(syntax.error().to_string().find("syntax error"), std::string::npos);
}

TEST(Transaction, RollsBackUnlessCommitted) {
    auto db = Connection::open_in_memory();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (v INTEGER)"));
    {
        auto tx = Transaction::begin(*db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db->execute("INSERT INTO t VALUES (?)", 1));
    }  // dropped: rolled back
    EXPECT_EQ(query_int(*db, "SELECT count(*) FROM t"), 0);
    {
        auto tx = Transaction::begin(*db, Transaction::Behavior::Immediate);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db->execute("INSERT INTO t VALUES (?)", 2));
        // commit lets go of the connection, so the destructor at the end of this block sends no
        // ROLLBACK.
        ASSERT_TRUE(tx->commit());
    }
    // Only the committed row is there; 2 would mean that the first insert had survived its
    // rollback.
    EXPECT_EQ(query_int(*db, "SELECT count(*) FROM t"), 1);
}

}  // namespace
}  // namespace razuvod::sqlite
