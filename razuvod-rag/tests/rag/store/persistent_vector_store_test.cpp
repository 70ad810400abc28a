// The persistent vector store on real SQLite files and real faiss indexes in a temporary
// folder: keyed replacement, bound ids, the checks that leave the table unchanged, damaged
// rows, concurrent writers, exact ranking, and when the approximate index is used.

#include "rag/store/persistent_vector_store.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../expect_rag_error.hpp"
#include "../hit_ids.hpp"
#include "rag/types/document_references.hpp"
#include "sqlite/connection.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;
using Ids = std::vector<std::string>;
using Vectors = std::vector<std::vector<float>>;

// Independent normal samples divided by their length give a direction with no preferred axis. The
// generator is passed by reference, so successive calls yield different vectors while a fixed seed
// repeats the whole sequence.
std::vector<float> random_unit_vector(std::mt19937& random, std::size_t dim) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(dim);
    float norm = 0.0f;
    for (float& x : vector) {
        x = normal(random);
        norm += x * x;
    }
    for (float& x : vector) {
        // norm holds the sum of squares and is complete only after the first loop, hence the
        // square root here and the separate pass.
        x /= std::sqrt(norm);
    }
    return vector;
}

// Groups ten chunks under one document, matching the document ids made in fill: chunk 25 is
// "d2::char:25". Tests call it again to name a row they want to replace.
std::string chunk_id(std::size_t i) {
    return "d" + std::to_string(i / 10) + "::char:" + std::to_string(i);
}

// Every store a test makes shares one folder, table name and key file, but is a separate object.
// That lets a test compare a store that has already searched with one that must read the files
// anew.
class PersistentVectorStoreTest : public ::testing::Test {
  protected:
    // Two levels below the temporary folder and not created here, so tests can check whether an
    // operation created it.
    std::filesystem::path folder() const { return dir.path() / "corpus" / "vectors"; }
    // Lies outside folder(), so a test that removes the whole folder to remake the table keeps the
    // same key.
    std::filesystem::path key_file() const { return dir.path() / "vector_index.key"; }
    // Builds a new object at each call, which is how tests obtain a store without rows or an index
    // already loaded. Exact search is the default, so a test must ask for an index explicitly.
    PersistentVectorStore store(std::int32_t dim,
                                VectorSearchPolicy policy = search_policy::Exact{}) const {
        return PersistentVectorStore(folder().string(), "docs", dim, std::move(policy), key_file());
    }
    // Plain SQLite on the store's file, as another program would write it.
    sqlite::Connection raw() const {
        return ok(sqlite::Connection::open(folder() / "docs.sqlite"));
    }
    // Reads one column of the single meta row straight from the file, so counters are checked
    // independently of what a store object believes. The column name is joined into the SQL, as a
    // name cannot be bound as a parameter.
    std::int64_t meta(const char* column) const {
        auto statement = ok(raw().prepare(std::string("SELECT ") + column + " FROM meta"));
        ok(statement.step_to_row());
        return ok(statement.int64_at(0));
    }
    // `rows` random unit vectors of `dim` floats, ten chunks per document.
    Vectors fill(PersistentVectorStore& target, std::size_t rows, std::size_t dim,
                 unsigned seed = 1) const {
        std::mt19937 random(seed);
        Ids doc_ids;
        Ids chunk_ids;
        Vectors vectors;
        for (std::size_t i = 0; i < rows; ++i) {
            chunk_ids.push_back(chunk_id(i));
            doc_ids.push_back("d" + std::to_string(i / 10));
            vectors.push_back(random_unit_vector(random, dim));
        }
        ok(target.upsert(doc_ids, chunk_ids, vectors));
        return vectors;
    }

    test_support::TempDir dir;
};

TEST_F(PersistentVectorStoreTest, ReplacesRowsByChunkIdAndMatchesQuotedIdsExactly) {
    PersistentVectorStore vectors = store(2);
    ok(vectors.ensure_created());
    // The quote in the ids would end an SQL string literal early if ids were pasted into
    // statements.
    ok(vectors.upsert(Ids{"x'y", "x'y", "other"}, Ids{"x'y::char:0-1", "x'y::char:1-2", "o"},
                      Vectors{{1, 0}, {0, 1}, {1, 1}}));
    ok(vectors.upsert(Ids{"moved"}, Ids{"x'y::char:1-2"}, Vectors{{0.5f, 0.5f}}));
    // Three rows, since the second upsert replaced one. The generation counts the two upserts, not
    // the four rows written, and creating the table does not count.
    EXPECT_EQ(meta("rows"), 3);
    EXPECT_EQ(meta("write_gen"), 2);
    EXPECT_EQ(ok(vectors.list_doc_ids()), (DocIdSet{"x'y", "moved", "other"}));

    // One answer per requested position: the repeated id is answered twice and the unknown one
    // holds its place as an empty optional.
    const auto found = ok(vectors.get_vectors_by_chunk_ids(
        Ids{"x'y::char:1-2", "missing", "x'y::char:0-1", "x'y::char:1-2"}));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], (std::vector{0.5f, 0.5f}));
    EXPECT_FALSE(found[1]);
    EXPECT_EQ(found[2], (std::vector{1.0f, 0.0f}));
    EXPECT_EQ(found[3], found[0]);

    // "x" is a prefix of the real id "x'y" and matches nothing itself. The document's only
    // remaining row goes, because its other chunk was moved to another document.
    ok(vectors.delete_by_doc_ids(Ids{"x'y", "x"}));
    EXPECT_EQ(ok(vectors.list_doc_ids()), (DocIdSet{"moved", "other"}));
    EXPECT_EQ(meta("rows"), 2);
    EXPECT_EQ(meta("write_gen"), 3);
    // Documents it does not hold: nothing is written, so an index built stays current.
    ok(vectors.delete_by_doc_ids(Ids{"x'y", "absent"}));
    EXPECT_EQ(meta("rows"), 2);
    EXPECT_EQ(meta("write_gen"), 3);
}

// With no ids, deletion and lookup have nothing to do and return before any file is opened.
// Listing also succeeds without a table. An empty upsert differs: it leaves a valid table with
// zero rows, which can then be searched.
TEST_F(PersistentVectorStoreTest, EmptyListsTouchNothingAndAnEmptyUpsertCreatesTheTable) {
    PersistentVectorStore vectors = store(2);
    ok(vectors.delete_by_doc_ids({}));
    EXPECT_TRUE(ok(vectors.get_vectors_by_chunk_ids({})).empty());
    EXPECT_TRUE(ok(vectors.list_doc_ids()).empty());
    // Checked before the upsert below, which does create the folder.
    EXPECT_FALSE(std::filesystem::exists(folder()));

    ok(vectors.upsert({}, {}, {}));
    EXPECT_EQ(meta("rows"), 0);
    EXPECT_TRUE(ok(vectors.nearest(std::vector{1.0f, 0.0f}, 5)).empty());
}

TEST_F(PersistentVectorStoreTest, AMissingTableIsAnErrorWhereItCannotBeEmpty) {
    PersistentVectorStore vectors = store(2);
    // The query's length is checked before the table is opened; otherwise the missing table would
    // be reported instead.
    testing::expect_rag_error(vectors.nearest(std::vector{1.0f}, 5), RagError::Kind::DimMismatch,
                              "Dimension mismatch: expected 2, got 1");
    // Named ids, a query of the right length and an index build all need the table, so its absence
    // is reported instead of passing as an empty result.
    EXPECT_FALSE(vectors.delete_by_doc_ids(Ids{"a"}));
    EXPECT_FALSE(vectors.get_vectors_by_chunk_ids(Ids{"a"}));
    EXPECT_FALSE(vectors.nearest(std::vector{1.0f, 0.0f}, 5));
    EXPECT_FALSE(vectors.optimize_after_ingest());
    // Listing is the exception: no table means no documents.
    EXPECT_TRUE(ok(vectors.list_doc_ids()).empty());
}

TEST_F(PersistentVectorStoreTest, RefusesInputThatDoesNotFitBeforeWritingAnything) {
    PersistentVectorStore vectors = store(2);
    testing::expect_rag_error(vectors.upsert(Ids{"a"}, Ids{"a", "b"}, Vectors{{1, 0}}),
                              RagError::Kind::LengthMismatch,
                              "Length mismatch: upsert arrays length mismatch");
    // The first vector fits and the second does not; the missing folder below shows that every
    // length is checked before the file is opened.
    testing::expect_rag_error(
        vectors.upsert(Ids{"a", "a"}, Ids{"a:0", "a:1"}, Vectors{{1, 0}, {1, 0, 0}}),
        RagError::Kind::DimMismatch, "Dimension mismatch: expected 2, got 3");
    EXPECT_FALSE(std::filesystem::exists(folder()));

    // The dimension comes from the constructor, which cannot return an error, so a value that is
    // not positive is refused at the first use that opens the table.
    for (const std::int32_t dim : {0, -3}) {
        PersistentVectorStore shapeless = store(dim);
        testing::expect_rag_error(
            shapeless.ensure_created(), RagError::Kind::Config,
            "Configuration error: vector dimension must be positive, got " + std::to_string(dim));
    }
    // Joined to the folder, this table name would lead one level up, to the path checked below.
    // The name must be refused before anything is created there.
    PersistentVectorStore escaping(folder().string(), "../docs", 2, search_policy::Exact{},
                                   key_file());
    EXPECT_FALSE(escaping.ensure_created());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "corpus" / "docs.sqlite"));
}

TEST_F(PersistentVectorStoreTest, ATableOfAnotherDimensionFailsWhenOpened) {
    // The dimension is recorded in the table, so a later store with another one is compared with
    // the file and not only with its own setting.
    ok(store(256).ensure_created());
    PersistentVectorStore wider = store(384);
    testing::expect_rag_error(wider.ensure_created(), RagError::Kind::DimMismatch,
                              "Dimension mismatch: expected 384, got 256");
    EXPECT_FALSE(wider.nearest(std::vector<float>(384, 1.0f), 3));
    // This vector fits the store's own 384, so only the dimension in the table can refuse it.
    // Otherwise rows of two lengths would share a table.
    EXPECT_FALSE(wider.upsert(Ids{"a"}, Ids{"a"}, Vectors{std::vector<float>(384, 1.0f)}));
    EXPECT_EQ(meta("rows"), 0);
}

TEST_F(PersistentVectorStoreTest, AStoredVectorOfAnotherLengthFailsTheReadAndIsNeverReadPast) {
    PersistentVectorStore vectors = store(3);
    ok(vectors.upsert(Ids{"a", "a"}, Ids{"a:0", "a:1"}, Vectors{{1, 0, 0}, {0, 1, 0}}));
    // Keeps 8 of the 12 bytes, that is two of three floats. Copying three floats from such a row
    // would run past the end of the stored data.
    ok(raw().execute("UPDATE docs SET vector = substr(vector, 1, 8) WHERE id = 'a:1'"));
    const char* text =
        "Length mismatch: stored vector of chunk 'a:1' has 8 bytes, expected 12 (3 floats)";
    testing::expect_rag_error(vectors.get_vectors_by_chunk_ids(Ids{"a:1"}),
                              RagError::Kind::LengthMismatch, text);
    // The scan has to score every row, so one damaged row fails the whole search, even though a:0
    // could still be ranked.
    testing::expect_rag_error(vectors.nearest(std::vector{1.0f, 0.0f, 0.0f}, 2),
                              RagError::Kind::LengthMismatch, text);
    // A lookup reads only the rows it names, so the intact neighbour remains available.
    EXPECT_TRUE(ok(vectors.get_vectors_by_chunk_ids(Ids{"a:0"}))[0]);
}

TEST_F(PersistentVectorStoreTest, TwoStoresUpsertingAtOnceLoseNoRow) {
    // Created up front, so the two threads compete over inserting rows and not over making the
    // table.
    ok(store(4).ensure_created());
    constexpr std::size_t rows_per_writer = 200;
    auto writer = [&](int which) {
        // Each thread has its own store, so no lock inside one object can order the writes; the
        // transactions on the file must do it.
        PersistentVectorStore vectors = store(4);
        for (std::size_t i = 0; i < rows_per_writer; ++i) {
            const std::string id = std::to_string(which) + ":" + std::to_string(i);
            ok(vectors.upsert(Ids{"doc" + std::to_string(which)}, Ids{id},
                              Vectors{{1.0f, float(i), float(which), 0.0f}}));
        }
    };
    std::thread first(writer, 1);
    std::thread second(writer, 2);
    first.join();
    second.join();
    // Both counters must reach 400. If two writers read the same old value and each stored it plus
    // one, the total would fall short.
    EXPECT_EQ(meta("rows"), 2 * rows_per_writer);
    EXPECT_EQ(meta("write_gen"), 2 * rows_per_writer);
    // Counts the real rows too, because the counter in meta could be right while the table is not,
    // or the reverse.
    auto statement = ok(raw().prepare("SELECT count(*) FROM docs"));
    ok(statement.step_to_row());
    EXPECT_EQ(ok(statement.int64_at(0)), 2 * rows_per_writer);
}

// The score is the cosine minus 1, so it runs from 0 for the same direction to -2 for the opposite
// one. Equal scores are ordered by chunk id.
TEST_F(PersistentVectorStoreTest, ExactSearchScoresNegatedCosineDistanceAndBreaksTiesById) {
    PersistentVectorStore vectors = store(2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // same-b goes in before same-a, so the tie between them cannot be settled by insertion order.
    // Their lengths are 3 and 1, which the cosine ignores.
    ok(vectors.upsert(Ids{"d", "d", "d", "d", "d", "d"},
                      Ids{"opposite", "zero", "same-b", "same-a", "nan", "half"},
                      Vectors{{-2, 0}, {0, 0}, {3, 0}, {1, 0}, {nan, 0}, {1, 1}}));
    const auto hits = ok(vectors.nearest(std::vector{1.0f, 0.0f}, 10));
    EXPECT_EQ(testing::chunk_ids(hits),
              (Ids{"same-a", "same-b", "half", "zero", "opposite", "nan"}));
    ASSERT_EQ(hits.size(), 6u);
    EXPECT_FLOAT_EQ(hits[0].score, 0.0f);
    // The vector (1, 1) has a cosine of about 0.7071 with the query, which gives -0.2929.
    EXPECT_NEAR(hits[2].score, std::sqrt(0.5f) - 1.0f, 1e-6);
    // A zero vector counts as cosine 0, so it scores -1 and ranks between "half" and "opposite".
    EXPECT_FLOAT_EQ(hits[3].score, -1.0f);
    EXPECT_FLOAT_EQ(hits[4].score, -2.0f);
    // The row with NaN is still returned, after all numbers, so it can push out no real hit when k
    // is small.
    EXPECT_TRUE(std::isnan(hits[5].score));
    // A partial hit: ids, score, the stored vector and the document's placeholder reference.
    EXPECT_EQ(hits[0].doc_id, "d");
    EXPECT_EQ(hits[0].vector, (std::vector{1.0f, 0.0f}));
    EXPECT_EQ(hits[0].reference, placeholder_reference_for_doc("d"));
    EXPECT_TRUE(hits[0].text.empty());

    // The two tied rows fill k exactly, and their order is still that of the ids.
    EXPECT_EQ(testing::chunk_ids(ok(vectors.nearest(std::vector{1.0f, 0.0f}, 2))),
              (Ids{"same-a", "same-b"}));
    EXPECT_TRUE(ok(vectors.nearest(std::vector{1.0f, 0.0f}, 0)).empty());
}

// The exact scan reads the rows it keeps in memory; whatever changed the table since, a search
// answers as a fresh store reading the file would, with the same scores and vectors.
TEST_F(PersistentVectorStoreTest, TheExactScanNeverAnswersFromRowsTheTableNoLongerHolds) {
    constexpr std::size_t dim = 20;  // not a multiple of the rows scored side by side
    PersistentVectorStore searched = store(dim);
    fill(searched, 45, dim);
    std::mt19937 random(5);
    const std::vector<float> query = random_unit_vector(random, dim);
    // Runs the same search on the store under test and on one made for this call, which has
    // nothing in memory. Scores are compared for exact equality, so a scan from memory must do the
    // same arithmetic as a scan of the file.
    const auto expect_as_fresh = [&](const char* after) {
        const auto hits = ok(searched.nearest(query, 7));
        const auto fresh = ok(store(dim).nearest(query, 7));
        ASSERT_EQ(testing::chunk_ids(hits), testing::chunk_ids(fresh)) << after;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].score, fresh[i].score) << after;
            EXPECT_EQ(hits[i].vector, fresh[i].vector) << after;
            EXPECT_EQ(hits[i].doc_id, fresh[i].doc_id) << after;
        }
    };
    expect_as_fresh("the first search");
    // The new row equals the query, so it has to rank first. A search from rows kept earlier would
    // miss it, as the check by name below confirms.
    ok(searched.upsert(Ids{"new"}, Ids{"new::char:0-1"}, Vectors{query}));
    expect_as_fresh("an upsert through the store");
    EXPECT_EQ(ok(searched.nearest(query, 1))[0].chunk_id, "new::char:0-1");

    PersistentVectorStore other = store(dim);
    // The searched store takes no part in this write, so it can learn of it only from the file.
    ok(other.delete_by_doc_ids(Ids{"new"}));
    expect_as_fresh("a delete through another store");
    std::vector<float> opposite = query;
    for (float& x : opposite) {
        x = -x;
    }
    // A replacement leaves the row count as it was, so the count alone cannot reveal it; the write
    // generation does. The negated query puts this row at the far end of the ranking.
    ok(other.upsert(Ids{"d0"}, Ids{chunk_id(0)}, Vectors{opposite}));
    expect_as_fresh("a replacement through another store");
}

// A table removed and made again to the write generation and row count a store last scanned,
// with other vectors, by that store, by another store or by another process: the store's next
// search answers as a fresh store reading the file would.
TEST_F(PersistentVectorStoreTest, TheExactScanNeverAnswersForATableMadeAgain) {
    constexpr std::size_t dim = 12;
    constexpr std::size_t rows = 30;
    std::mt19937 random(5);
    const std::vector<float> query = random_unit_vector(random, dim);
    // Two write transactions: the rows, then one of them replaced, which adds none.
    const auto make_table = [&](PersistentVectorStore& writer, unsigned seed) {
        // Removes the database file itself, not just its rows, so the counters start over.
        std::filesystem::remove_all(folder());
        const Vectors vectors = fill(writer, rows, dim, seed);
        // Gives chunk 0 the vector of chunk 1: a second write transaction without a new row.
        ok(writer.upsert(Ids{"d0"}, Ids{chunk_id(0)}, Vectors{vectors[1]}));
    };
    // The ways differ in who makes the new table. Only in the first does the searched store write
    // it and so have a chance to notice by itself; in the others it must recognise the change from
    // the file.
    const struct {
        const char* name;
        std::function<void(PersistentVectorStore& searched)> make_again;
    } ways[] = {
        {"through the searched store",
         [&](PersistentVectorStore& searched) { make_table(searched, 2); }},
        {"through another store",
         [&](PersistentVectorStore&) {
             PersistentVectorStore other = store(dim);
             make_table(other, 2);
         }},
        {"through another process",
         [&](PersistentVectorStore&) {
             const pid_t child = fork();
             ASSERT_GE(child, 0);
             if (child == 0) {
                 // The child uses a store of its own, not the searched one it inherited through
                 // fork, so its work reaches the parent only through the file.
                 PersistentVectorStore other = store(dim);
                 make_table(other, 2);
                 // Ends the child at once; returning from the lambda would let it run the
                 // remaining tests as a second copy of the test program.
                 _exit(0);
             }
             int status = 0;
             // The parent must wait until the table is complete. The exit status then tells a
             // child that finished from one that crashed.
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The first table is made by a store that is not the searched one, so the searched store
        // knows it only from its own scan.
        PersistentVectorStore first = store(dim);
        make_table(first, 1);
        PersistentVectorStore searched = store(dim);
        // This search matters for its effect as well as its result: it gives the store the chance
        // to keep the first table's rows in memory.
        const auto before = ok(searched.nearest(query, 5));
        const std::int64_t write_gen = meta("write_gen");
        way.make_again(searched);
        // Confirms the premise of the test. If the generation or row count differed, a simple
        // comparison of counters would be enough and the case would prove nothing.
        ASSERT_EQ(meta("write_gen"), write_gen);
        ASSERT_EQ(meta("rows"), static_cast<std::int64_t>(rows));

        const auto hits = ok(searched.nearest(query, 5));
        const auto fresh = ok(store(dim).nearest(query, 5));
        EXPECT_EQ(testing::chunk_ids(hits), testing::chunk_ids(fresh));
        ASSERT_EQ(hits.size(), fresh.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].score, fresh[i].score);
            EXPECT_EQ(hits[i].vector, fresh[i].vector);
        }
        // Shows that the two tables really answer differently; without it, an answer from the old
        // rows could pass unnoticed.
        EXPECT_NE(hits[0].vector, before[0].vector);
    }
}

// A table written before tables had an id is read as it is, never from a copy, and gets its id
// when it is next opened for writing.
TEST_F(PersistentVectorStoreTest, ATableWithoutAnIdIsSearchedAndGetsOneWhenOpenedForWriting) {
    // SQLite creates a missing database file but not the folders above it.
    std::filesystem::create_directories(folder());
    // The meta row says dimension 2, write generation 4 and two rows, and the table has no
    // table_id column. The values are chosen so that the checks below can tell an upgraded table
    // from one made anew.
    ok(raw().execute_batch(
        "CREATE TABLE docs (id TEXT PRIMARY KEY, doc_id TEXT NOT NULL, vector BLOB NOT NULL);"
        "CREATE INDEX idx_docs_doc_id ON docs(doc_id);"
        "CREATE TABLE meta (singleton INTEGER PRIMARY KEY CHECK (singleton = 1),"
        " dim INTEGER NOT NULL, write_gen INTEGER NOT NULL, rows INTEGER NOT NULL);"
        "INSERT INTO meta VALUES (1, 2, 4, 2);"
        "INSERT INTO docs VALUES ('a:0', 'a', X'0000803F00000000'), ('b:0', 'b', "
        "X'000000000000803F');"
        "PRAGMA user_version = 1;"));
    // A budget of 1,048,576 bytes for this test alone. Two short rows fit easily, so when nothing
    // is held the reason cannot be lack of room.
    MemoryBudget budget(1 << 20);
    PersistentVectorStore vectors(folder().string(), "docs", 2, search_policy::Exact{}, key_file(),
                                  sqlite::OpenOptions::untrusted_file(), budget);
    EXPECT_EQ(testing::chunk_ids(ok(vectors.nearest(std::vector{0.0f, 1.0f}, 2))),
              (Ids{"b:0", "a:0"}));
    // Without an id this table cannot be told from one remade with the same counters, so its rows
    // are not kept, though the search itself works.
    EXPECT_EQ(budget.held(), 0u);

    // Opening for writing adds the id; the search above only read the file and left it as it was.
    ok(vectors.ensure_created());
    auto id = ok(raw().prepare("SELECT table_id FROM meta"));
    ok(id.step_to_row());
    EXPECT_EQ(ok(id.text_at(0)).size(), 32u);
    // Adding the id changes no vector, so the write generation stays at 4 and the rows remain.
    EXPECT_EQ(meta("write_gen"), 4);
    EXPECT_EQ(meta("rows"), 2);
    EXPECT_EQ(testing::chunk_ids(ok(vectors.nearest(std::vector{1.0f, 0.0f}, 2))),
              (Ids{"a:0", "b:0"}));
    // The same store may now keep the rows, since the table can be recognised again.
    EXPECT_GT(budget.held(), 0u);
}

// The rows are kept in memory only while they fit the budget every store shares; past it the
// scan reads the file and answers the same. A row count in the file past the budget, however
// large, sizes nothing.
TEST_F(PersistentVectorStoreTest, TheRowsAreKeptOnlyWithinTheirBudgetAndTheScanAnswersTheSame) {
    constexpr std::size_t dim = 16;
    PersistentVectorStore writer = store(dim);
    fill(writer, 40, dim);
    std::mt19937 random(8);
    const std::vector<float> query = random_unit_vector(random, dim);
    const auto expected = ok(store(dim).nearest(query, 6));
    // Searches within the given budget and returns the bytes held at that moment. The return value
    // is computed before the local store is destroyed, so it still includes the store's copy.
    const auto search_within = [&](MemoryBudget& budget) {
        PersistentVectorStore searched(folder().string(), "docs", dim, search_policy::Exact{},
                                       key_file(), sqlite::OpenOptions::untrusted_file(), budget);
        const auto hits = ok(searched.nearest(query, 6));
        EXPECT_EQ(testing::chunk_ids(hits), testing::chunk_ids(expected));
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].score, expected[i].score);
            EXPECT_EQ(hits[i].vector, expected[i].vector);
            EXPECT_EQ(hits[i].doc_id, expected[i].doc_id);
        }
        return budget.held();
    };
    MemoryBudget roomy(1 << 20);
    // The floats alone take 40 * 16 * 4 = 2,560 bytes. The amount held must be greater, because
    // the ids kept with each row count too.
    EXPECT_GT(search_within(roomy), 40 * dim * sizeof(float));
    EXPECT_EQ(roomy.held(), 0u) << "the store gave its copy's bytes back when it went";
    // Exactly the 2,560 bytes of the floats, with nothing left for the ids, so the copy is refused
    // as a whole and no part of it stays reserved.
    MemoryBudget small(40 * dim * sizeof(float));
    EXPECT_EQ(search_within(small), 0u);

    // The largest 64-bit signed number. Multiplying it by a row size would overflow, so the count
    // has to be held against the budget before it is used to reserve memory.
    ok(raw().execute("UPDATE meta SET rows = 9223372036854775807"));
    EXPECT_EQ(search_within(roomy), 0u);
    // The opposite case: the file claims one row but holds 40. The scan still returns all the
    // right hits, and a copy that does not agree with the count is not kept.
    ok(raw().execute("UPDATE meta SET rows = 1"));
    EXPECT_EQ(search_within(roomy), 0u);
}

TEST_F(PersistentVectorStoreTest, AutoUsesTheIndexFromItsThresholdOnAndOnlyWhileItIsCurrent) {
    constexpr std::size_t rows = 300;
    constexpr std::size_t dim = 8;
    {
        PersistentVectorStore below =
            store(dim, search_policy::Auto{.exact_below_chunks = rows + 1});
        fill(below, rows, dim);
        ok(below.optimize_after_ingest());
        EXPECT_FALSE(std::filesystem::exists(below.paths().index));
        EXPECT_EQ(ok(below.effective_mode()), SearchMode::Exact);
    }
    // The threshold is inclusive: 300 rows with a limit of 300 are no longer searched exactly once
    // an index exists.
    PersistentVectorStore at = store(dim, search_policy::Auto{.exact_below_chunks = rows});
    // Enough rows are not sufficient. Until the index has been built the mode remains exact, so a
    // search before optimizing still works.
    EXPECT_EQ(ok(at.effective_mode()), SearchMode::Exact);
    ok(at.optimize_after_ingest());
    EXPECT_EQ(ok(at.effective_mode()), SearchMode::HighRecallAnn);
    // A fresh store reads the index from its file.
    EXPECT_EQ(ok(store(dim, search_policy::Auto{.exact_below_chunks = rows}).effective_mode()),
              SearchMode::HighRecallAnn);

    std::mt19937 random(9);
    const std::vector<float> query = random_unit_vector(random, dim);
    // An approximate search may return fewer than k hits, so only the upper bound and a non-empty
    // result are required.
    const auto approximate = ok(at.nearest(query, 5));
    EXPECT_LE(approximate.size(), 5u);
    ASSERT_FALSE(approximate.empty());
    EXPECT_TRUE(approximate[0].vector);
    // Scores are exact on both paths.
    const auto exact = ok(store(dim).nearest(query, 5));
    // Only the best hit is compared, since the approximate search does not promise the complete
    // exact ranking.
    EXPECT_EQ(approximate[0].chunk_id, exact[0].chunk_id);
    EXPECT_FLOAT_EQ(approximate[0].score, exact[0].score);

    // Raises the write generation beyond the one the index was built for. The new row equals the
    // query but is not in the index, so the old index would miss the best hit.
    ok(at.upsert(Ids{"late"}, Ids{"late::char:0-1"}, Vectors{query}));
    // The mode falls back without a call to optimize; the index is used again only after a
    // rebuild.
    EXPECT_EQ(ok(at.effective_mode()), SearchMode::Exact);
    EXPECT_EQ(ok(at.nearest(query, 1))[0].chunk_id, "late::char:0-1");
}

TEST_F(PersistentVectorStoreTest, AnIndexThatDoesNotMatchOrFailsItsChecksumGivesAnExactSearch) {
    constexpr std::size_t rows = 200;
    constexpr std::size_t dim = 8;
    // Unlike Auto, this policy has no row threshold, so 200 rows are enough and each exact result
    // below comes from the state of the files.
    const VectorSearchPolicy policy = search_policy::AnnHighRecall{};
    {
        PersistentVectorStore built = store(dim, policy);
        const Vectors stored = fill(built, rows, dim);
        ok(built.optimize_after_ingest());
    }
    const auto paths = store(dim, policy).paths();
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto write = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    // Both files are saved intact. Each case writes its own pair from these copies, so damage does
    // not build up from one case to the next.
    const std::string index = read(paths.index);
    const std::string sidecar = read(paths.sidecar);
    // A control: with intact files a new store does use the index. Without it, the cases below
    // would also pass if the index were never usable.
    ASSERT_EQ(ok(store(dim, policy).effective_mode()), SearchMode::HighRecallAnn);

    std::string flipped = index;
    // Exclusive or with a value other than zero always changes the byte. The file keeps its
    // length, so a size check alone cannot notice it.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    std::string stale = sidecar;
    // fill makes one upsert, so the sidecar says generation 1. The search text is 12 characters
    // long and so is its replacement, which leaves the rest of the file in place.
    stale.replace(stale.find("\"writeGen\":1"), 12, "\"writeGen\":9");
    const struct {
        const char* name;
        std::string index;
        std::string sidecar;
    } cases[] = {
        {"flipped index byte", flipped, sidecar},
        {"truncated index", index.substr(0, index.size() / 3), sidecar},
        {"empty index", "", sidecar},
        {"stale sidecar", index, stale},
        {"sidecar that is not JSON", index, "{\"writeGen\":"},
        {"sidecar without checksum", index,
         "{\"writeGen\":1,\"rows\":200,\"bytes\":" + std::to_string(index.size()) +
             ",\"mac\":\"\"}"},
    };
    std::mt19937 random(3);
    const std::vector<float> query = random_unit_vector(random, dim);
    const auto exact = ok(store(dim).nearest(query, 4));
    for (const auto& c : cases) {
        write(paths.index, c.index);
        write(paths.sidecar, c.sidecar);
        // A new store per case, because one that had already loaded the intact index could answer
        // without reading the damaged files.
        PersistentVectorStore fresh = store(dim, policy);
        // Damage is not reported as an error: the mode becomes exact and the search returns the
        // right hits, only without the speed of the index.
        EXPECT_EQ(ok(fresh.effective_mode()), SearchMode::Exact) << c.name;
        EXPECT_EQ(testing::chunk_ids(ok(fresh.nearest(query, 4))), testing::chunk_ids(exact))
            << c.name;
    }

    // An index written under another installation's key is not read either.
    write(paths.index, index);
    write(paths.sidecar, sidecar);
    // The files are intact again, and only the key file differs. The checksum depends on the key,
    // so it does not match here.
    PersistentVectorStore elsewhere(folder().string(), "docs", dim, policy,
                                    dir.path() / "other.key");
    EXPECT_EQ(ok(elsewhere.effective_mode()), SearchMode::Exact);
    // Rebuilding under this installation's key makes it usable again.
    ok(elsewhere.optimize_after_ingest());
    EXPECT_EQ(ok(elsewhere.effective_mode()), SearchMode::HighRecallAnn);
}

TEST_F(PersistentVectorStoreTest, TheHighRecallIndexFindsAtLeast95PercentOfTheExactTopTen) {
#if defined(__SANITIZE_THREAD__)
    // A measure of the index, not of threads: every access faiss's OpenMP loops make is a
    // suppressed report there, which takes this build minutes.
    GTEST_SKIP() << "recall is measured without ThreadSanitizer";
#endif
    constexpr std::size_t rows = 5000;
    constexpr std::size_t dim = 256;
    constexpr std::size_t k = 10;
    // Both stores use the same table, so they rank the same 5,000 rows; they differ only in
    // policy.
    PersistentVectorStore exact = store(dim);
    fill(exact, rows, dim);
    PersistentVectorStore indexed = store(dim, search_policy::AnnHighRecall{});
    ok(indexed.optimize_after_ingest());
    ASSERT_EQ(ok(indexed.effective_mode()), SearchMode::HighRecallAnn);

    // A seed other than the one used by fill gives queries that are not stored rows, which would
    // be easy to find.
    std::mt19937 random(11);
    std::size_t found = 0;
    constexpr std::size_t queries = 50;
    for (std::size_t q = 0; q < queries; ++q) {
        const std::vector<float> query = random_unit_vector(random, dim);
        const auto truth = testing::chunk_ids(ok(exact.nearest(query, k)));
        const auto approximate = testing::chunk_ids(ok(indexed.nearest(query, k)));
        // Recall ignores order: an id counts if it is among the exact top ten, at whatever rank
        // the index returned it.
        const std::set<std::string> expected(truth.begin(), truth.end());
        for (const auto& id : approximate) {
            found += expected.count(id);
        }
    }
    // 50 queries with 10 hits each make 500 possible matches, so the limit of 0.95 allows at most
    // 25 misses. The total is taken over all queries, so a single poor query does not fail the
    // test.
    const double recall = double(found) / double(queries * k);
    RecordProperty("recall_at_10", std::to_string(recall));
    std::cout << "recall@10 = " << recall << "\n";
    EXPECT_GE(recall, 0.95);
}

}  // namespace
}  // namespace razuvod::rag
