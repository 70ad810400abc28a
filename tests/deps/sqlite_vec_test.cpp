// sqlite-vec loads into SQLite and answers a nearest-neighbour query.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Loads the sqlite-vec extension into an in-memory database, stores four vectors and asks for the
// two nearest to a probe. Two small owners close the database and finalize the statements, also
// when a fatal assertion leaves the test early. The database is declared before the statements, so
// it is destroyed after them; sqlite3_close refuses to close a connection that still has
// unfinalized statements.
struct Db {
    sqlite3* handle = nullptr;
    ~Db() { sqlite3_close(handle); }
};

struct Stmt {
    sqlite3_stmt* handle = nullptr;
    // Finalizing a null handle does nothing, so a statement whose preparation failed needs no
    // special case.
    ~Stmt() { sqlite3_finalize(handle); }
};

TEST(SqliteVec, LoadsAndAnswersKnnQuery) {
    Db db;
    ASSERT_EQ(sqlite3_open(":memory:", &db.handle), SQLITE_OK);
    // SQLite refuses to load extensions until this is switched on for the connection.
    ASSERT_EQ(sqlite3_enable_load_extension(db.handle, 1), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_load_extension(db.handle, RAZUVOD_SQLITE_VEC_PATH, "sqlite3_vec_init", &err);
    ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
    ASSERT_EQ(sqlite3_exec(db.handle, "CREATE VIRTUAL TABLE v USING vec0(embedding float[3])",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.handle);

    const std::vector<std::array<float, 3>> rows = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.9f, 0.1f, 0}};
    {
        Stmt insert;
        ASSERT_EQ(sqlite3_prepare_v2(db.handle, "INSERT INTO v(rowid, embedding) VALUES (?, ?)", -1,
                                     &insert.handle, nullptr),
                  SQLITE_OK);
        for (size_t i = 0; i < rows.size(); ++i) {
            // Row ids are the index plus one, so the vector at index 3 gets id 4.
            sqlite3_bind_int64(insert.handle, 1, static_cast<sqlite3_int64>(i + 1));
            // The vector is bound as its 12 raw bytes. SQLITE_STATIC means SQLite makes no copy,
            // which works because rows outlives the statement.
            sqlite3_bind_blob(insert.handle, 2, rows[i].data(), sizeof(rows[i]), SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(insert.handle), SQLITE_DONE) << sqlite3_errmsg(db.handle);
            // A statement that has run must be reset before new values can be bound. The old
            // bindings stay until the next round overwrites them.
            sqlite3_reset(insert.handle);
        }
    }

    // SQLite 3.40 needs the "k = ?" form; LIMIT on a KNN query needs 3.41.
    Stmt query;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle,
                                 "SELECT rowid, distance FROM v WHERE embedding MATCH ? AND k = ? "
                                 "ORDER BY distance",
                                 -1, &query.handle, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.handle);
    // The distance to row 1 is 0.05 and to row 4 about 0.11, while rows 2 and 3 are more than 1
    // away.
    const std::array<float, 3> probe = {1, 0.05f, 0};
    sqlite3_bind_blob(query.handle, 1, probe.data(), sizeof(probe), SQLITE_STATIC);
    sqlite3_bind_int(query.handle, 2, 2);
    std::vector<sqlite3_int64> ids;
    // An error ends the loop just as the last row does; the missing ids then fail the comparison
    // below.
    while (sqlite3_step(query.handle) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(query.handle, 0));
    }
    EXPECT_EQ(ids, (std::vector<sqlite3_int64>{1, 4}));
}

}  // namespace
