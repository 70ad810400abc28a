/*
 * Exercises a full-text store that keeps each chunk in one SQLite file and searches it in two
 * ways, by its written form and by its reading. Most tests write through put, which derives
 * document ids from chunk ids, and then compare the chunk ids that surface and yomi return. Others
 * open the database file directly, to prepare an unusual starting state or to check the stored
 * index against the stored texts. The rest cover refused input, failures in the middle of a write,
 * and use by several stores or threads.
 */
#include "rag/lexical/full_text_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rag/analyzer/analysed_text.hpp"
#include "rag/analyzer/reading_text.hpp"
#include "rag/analyzer/unidic_analyser.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/expect_rag_error.hpp"
#include "rag/hit_ids.hpp"
#include "rag/lexical/fts5_tokenizers.hpp"
#include "rag/types/document_references.hpp"
#include "sqlite/connection.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

namespace fs = std::filesystem;
using testing::chunk_ids;
using Ids = std::vector<std::string>;

class FullTextStoreTest : public ::testing::Test {
  protected:
    // A subfolder that the fixture does not create, so a test can tell from its existence whether
    // the store has touched the disk.
    fs::path index_dir() const { return dir_.path() / "fulltext"; }

    // Upserts chunks whose document id is the chunk id before "#".
    static void put(FullTextStore& store, const Ids& chunk_ids, const Ids& texts) {
        Ids doc_ids;
        for (const std::string& id : chunk_ids) {
            // "big#1" gives "big". An id without "#" is used whole, because substr then gets npos
            // as its length.
            doc_ids.push_back(id.substr(0, id.find('#')));
        }
        auto upserted = store.upsert(chunk_ids, texts, doc_ids);
        // A failed ASSERT here returns from put only; the calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(upserted) << upserted.error().to_string();
    }

    // Returns the chunk ids in the order of the hits, ten at most. A failed search is recorded as
    // a test failure and gives an empty list, so the caller's comparison can still run.
    static Ids surface(FullTextStore& store, std::string_view query) {
        auto hits = store.search(query, 10);
        EXPECT_TRUE(hits) << hits.error().to_string();
        return hits ? chunk_ids(*hits) : Ids{};
    }

    static Ids yomi(FullTextStore& store, std::string_view query) {
        auto hits = store.search_yomi(query, 10);
        EXPECT_TRUE(hits) << hits.error().to_string();
        return hits ? chunk_ids(*hits) : Ids{};
    }

    // The set's own order is not something the tests rely on, so ids are sorted before a
    // comparison.
    static std::vector<std::string> sorted(const DocIdSet& ids) {
        std::vector<std::string> out(ids.begin(), ids.end());
        std::sort(out.begin(), out.end());
        return out;
    }

    test_support::TempDir dir_;
};

TEST_F(FullTextStoreTest, WrittenFormIsCaseSensitiveAndTheReadingIsNot) {
    FullTextStore store(index_dir());
    put(store, {"big#1", "small#1", "odd#1", "even#1"},
        {"Apple の話", "apple の話", "Qwertyuiop です", "qwertyuiop です"});
    EXPECT_EQ(surface(store, "Apple"), Ids{"big#1"});
    EXPECT_EQ(surface(store, "qwertyuiop"), Ids{"even#1"});

    for (const char* query : {"Apple", "apple"}) {
        // Both chunks match the reading equally well as far as the test is concerned, so the ids
        // are sorted and no order between them is asserted.
        Ids apples = yomi(store, query);
        std::sort(apples.begin(), apples.end());
        EXPECT_EQ(apples, (Ids{"big#1", "small#1"})) << query;
    }
    Ids unknown = yomi(store, "qwertyuiop");
    std::sort(unknown.begin(), unknown.end());
    EXPECT_EQ(unknown, (Ids{"even#1", "odd#1"}));
}

TEST_F(FullTextStoreTest, ANulInsideAWordSplitsItAndLeavesTheIndexWhole) {
    FullTextStore store(index_dir());
    // The length is passed because a string built from the literal alone would end at the first
    // NUL: 6 + 1 + 5 + 2 + 6 + 1 = 21 bytes, with three bytes for each of the two kanji.
    const std::string nul_text("budget\0plan \0\0会議\0", 21);
    put(store, {"nul#1", "plain#1"}, {nul_text, "budget review"});
    // A second write and a search over the whole index still work.
    put(store, {"nul#2"}, {std::string("\0\0minutes\0", 10)});
    // Many chunks of the bytes of a program, NULs among the analyser's unknown words: FTS5
    // refused their tokens.
    Ids ids;
    Ids texts;
    // A fixed seed makes the same texts on each run; the unsigned arithmetic wraps by definition,
    // so the sequence is well defined.
    std::uint32_t seed = 119;
    for (int chunk = 0; chunk < 300; ++chunk) {
        std::string text;
        for (int i = 0; i < 400; ++i) {
            seed = seed * 1103515245 + 12345;
            const auto byte = static_cast<unsigned char>(seed >> 16);
            if (byte < 0x80) {
                // Values below 0x80 that divide by three become NUL. Higher ones are replaced by a
                // two-byte é, which keeps the text valid UTF-8 while still mixing in non-ASCII
                // letters.
                text += static_cast<char>(byte % 3 == 0 ? 0 : byte);
            } else {
                text += "\u00e9";
            }
        }
        ids.push_back("bin#" + std::to_string(chunk));
        texts.push_back(std::move(text));
    }
    put(store, ids, texts);
    // "plan" stands between a NUL and a space in its chunk, so finding it shows that the NUL ended
    // the word before it.
    EXPECT_EQ(surface(store, "plan"), Ids{"nul#1"});
    EXPECT_EQ(surface(store, "minutes"), Ids{"nul#2"});
    Ids budgets = surface(store, "budget");
    std::sort(budgets.begin(), budgets.end());
    EXPECT_EQ(budgets, (Ids{"nul#1", "plain#1"}));
}

TEST_F(FullTextStoreTest, QuerySyntaxIsSearchedAsText) {
    FullTextStore store(index_dir());
    put(store, {"plus#1", "field#1", "minus#1", "word#1", "quote#1"},
        {"a+b", "title:foo", "-word", "word", "say \"hi\""});
    EXPECT_EQ(surface(store, "a+b"), Ids{"plus#1"});
    EXPECT_EQ(surface(store, "title:foo"), Ids{"field#1"});
    // Not an exclusion: the chunk holding "-word" is found, the one without the minus is not.
    EXPECT_EQ(surface(store, "-word"), Ids{"minus#1"});
    EXPECT_EQ(surface(store, "say \"hi\""), Ids{"quote#1"});
    // Passed on as raw FTS5 syntax, inputs such as a lone quote or bracket would be errors. The
    // test asks only that the searches succeed, not that they find anything.
    for (const char* query : {"\"", "(", "*", "AND", "NEAR(a b)", "^a", "{x}"}) {
        EXPECT_TRUE(store.search(query, 10)) << query;
        EXPECT_TRUE(store.search_yomi(query, 10)) << query;
    }
}

TEST_F(FullTextStoreTest, WordsWithoutSpacesAreAPhraseAndWithSpacesAlternatives) {
    FullTextStore store(index_dir());
    // Both chunks hold both words, but only the first has 東京 directly followed by タワー. The
    // unspaced query needs that sequence; the spaced one accepts either word anywhere.
    put(store, {"tower#1", "apart#1"}, {"東京タワーに登る", "タワーのある東京"});
    EXPECT_EQ(surface(store, "東京タワー"), Ids{"tower#1"});
    Ids either = surface(store, "東京 タワー");
    std::sort(either.begin(), either.end());
    EXPECT_EQ(either, (Ids{"apart#1", "tower#1"}));
}

TEST_F(FullTextStoreTest, ALaterEntryReplacesTheChunkOfTheSameId) {
    FullTextStore store(index_dir());
    // Both entries go in with one call, so the rule that the last one wins must hold inside a
    // batch as well as between calls.
    put(store, {"d#1", "d#1"}, {"最初の東京", "二番目の東京"});
    auto hits = store.search("東京", 10);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].text, "二番目の東京");
    EXPECT_EQ((*hits)[0].doc_id, "d");

    put(store, {"d#1"}, {"京都の話"});
    // The old words must leave the index together with the old row; otherwise 東京 would still lead
    // to a chunk that no longer contains it.
    EXPECT_TRUE(surface(store, "東京").empty());
    EXPECT_EQ(surface(store, "京都"), Ids{"d#1"});
}

TEST_F(FullTextStoreTest, DeletingDocumentsRemovesEachOfTheirChunks) {
    FullTextStore store(index_dir());
    put(store, {"a#1", "a#2", "b#1", "c#1"}, {"東京", "東京駅", "東京", "東京"});
    EXPECT_EQ(sorted(store.list_doc_ids().value()), (Ids{"a", "b", "c"}));

    // An empty list is accepted and deletes nothing: the next call still finds "a" to remove.
    ASSERT_TRUE(store.delete_by_doc_ids(Ids{}));
    // Ids are compared with case, so "C" matches no document and "c" keeps its chunk.
    ASSERT_TRUE(store.delete_by_doc_ids(Ids{"a", "C"}));
    EXPECT_EQ(sorted(store.list_doc_ids().value()), (Ids{"b", "c"}));
    Ids left = surface(store, "東京");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Ids{"b#1", "c#1"}));
    // The reading index must lose the two chunks of "a" too, which leaves b#1 and c#1.
    EXPECT_TRUE(yomi(store, "とうきょう").size() == 2);
}

TEST_F(FullTextStoreTest, AReadingHitCarriesTheWrittenForm) {
    FullTextStore store(index_dir());
    put(store, {"t#1"}, {"東京タワーに登る"});
    // The query is in hiragana, which the stored text does not contain, so the match can come only
    // from the reading.
    auto hits = store.search_yomi("とうきょう", 10);
    ASSERT_TRUE(hits) << hits.error().to_string();
    ASSERT_EQ(hits->size(), 1u);
    const Hit& hit = (*hits)[0];
    EXPECT_EQ(hit.text, "東京タワーに登る");
    EXPECT_EQ(hit.chunk_id, "t#1");
    EXPECT_GT(hit.score, 0.0f);
    EXPECT_EQ(hit.reference, placeholder_reference_for_doc("t"));
    // A full-text hit leaves these optional fields unset.
    EXPECT_FALSE(hit.source_id || hit.vector || hit.snippet_html);
}

TEST_F(FullTextStoreTest, BetterMatchesComeFirstAndTopKLimits) {
    FullTextStore store(index_dir());
    put(store, {"once#1", "twice#1", "none#1"},
        {"雨の日に傘を持って出かけた長い一日の話", "雨と雨", "晴れ"});
    // The order is what is tested here, so the result is not sorted: two occurrences in a short
    // text rank above one in a long text. With a limit of 1 the better one must be kept.
    EXPECT_EQ(surface(store, "雨"), (Ids{"twice#1", "once#1"}));
    EXPECT_EQ(chunk_ids(store.search("雨", 1).value()), Ids{"twice#1"});
}

TEST_F(FullTextStoreTest, EmptyQueriesAndTopKZeroTouchNothing) {
    FullTextStore store(index_dir());
    // Blanks, the ideographic space among them, count as an empty query.
    for (const char* query : {"", "  \t\u3000"}) {
        EXPECT_TRUE(store.search(query, 10).value().empty());
        EXPECT_TRUE(store.search_yomi(query, 10).value().empty());
    }
    EXPECT_TRUE(store.search("東京", 0).value().empty());
    EXPECT_TRUE(store.search_yomi("東京", 0).value().empty());
    // Neither the constructor nor these searches may create the folder: an empty query or a limit
    // of zero is answered before the database is opened.
    EXPECT_FALSE(fs::exists(index_dir()));
}

TEST_F(FullTextStoreTest, UnequalListsAreRefusedBeforeOpening) {
    FullTextStore store(index_dir());
    const Ids two = {"a", "b"};
    const Ids one = {"a"};
    // The message names the three lengths, and the missing folder below shows that they are
    // compared before any file work.
    testing::expect_rag_error(store.upsert(two, one, two), RagError::Kind::LengthMismatch,
                              "Length mismatch: upsert length mismatch: chunk_ids=2, texts=1, "
                              "doc_ids=2");
    EXPECT_FALSE(fs::exists(index_dir()));
}

TEST_F(FullTextStoreTest, AnIndexWithoutTheReadingTableIsMadeAnewEmpty) {
    fs::create_directories(index_dir());
    {
        // The inner block closes this connection before the store opens the same file.
        auto db = sqlite::Connection::open(index_dir() / FullTextStore::FILE_NAME).value();
        ASSERT_TRUE(db.execute_batch(
            "CREATE TABLE chunks(id TEXT UNIQUE, doc_id TEXT, text TEXT);"
            "CREATE VIRTUAL TABLE fts_surface USING fts5(text, content='chunks');"
            "INSERT INTO chunks VALUES('old#1', 'old', '東京');"));
    }
    FullTextStore store(index_dir());
    ASSERT_TRUE(store.ensure_created());
    // The old row is dropped, not carried over: its reading was never stored. The caller has to
    // index its documents again, as the next step does.
    EXPECT_TRUE(store.list_doc_ids().value().empty());
    put(store, {"new#1"}, {"東京"});
    EXPECT_EQ(surface(store, "東京"), Ids{"new#1"});
    EXPECT_EQ(yomi(store, "東京"), Ids{"new#1"});
}

TEST_F(FullTextStoreTest, AFileThatIsNoDatabaseIsReportedAndKept) {
    fs::create_directories(index_dir());
    const fs::path file = index_dir() / FullTextStore::FILE_NAME;
    const std::string garbage(4096, 'x');
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the store reads it.
    std::ofstream(file, std::ios::binary) << garbage;

    FullTextStore store(index_dir());
    auto created = store.ensure_created();
    ASSERT_FALSE(created);
    // Unlike an index with a missing table, a file that is not SQLite at all may be somebody's
    // data, so it is refused and its bytes are compared with the original below.
    EXPECT_NE(created.error().to_string().find("not a database"), std::string::npos)
        << created.error().to_string();
    EXPECT_FALSE(store.search("東京", 10));
    std::ifstream in(file, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), garbage);
}

TEST_F(FullTextStoreTest, EachRowHoldsWhatParsingItsOwnTextGives) {
    // The length is again needed because of the NUL: 6 + 1 + 4 + 1 + 6 + 1 + 6 + 3 + 6 = 34 bytes.
    const std::string nul_text("budget\0plan\t改行\nです。ＯＫ", 34);
    const std::string mixed = "第３四半期の売上は２０２６年に12.5%増え、ＡＢＣ社のJohnさんが「見直す」と言った！";
    FullTextStore store(index_dir());
    put(store, {"mix#1", "mix#2", "sym#1", "nul#1"},
        {mixed, "ｶﾀｶﾅとﾊﾝｶｸ、ゝゞゟ、\u3000東京タワー😀は高い？ (a,b) \"quoted\" x=1+2; 言い争えよう",
         "〒100-0001 東京都千代田区千代田1-1　電話03-1234-5678 e-mail: a.b@example.jp #会議",
         nul_text});
    // A replaced chunk, a text indexed twice, a chunk replaced within its own call, and a
    // removed document.
    put(store, {"mix#2", "copy#1", "twice#1", "twice#1"},
        {"二番目の会議", mixed, "最初の文", "①②Ⅻ½ と ｔｅｓｔ"});
    ASSERT_TRUE(store.delete_by_doc_ids(Ids{"sym"}));

    auto analyser = open_unidic_analyser().value();
    auto db = sqlite::Connection::open(index_dir() / FullTextStore::FILE_NAME).value();
    // FTS5 tokenizers belong to a connection, so this one needs its own registration before it can
    // work on tables that use them.
    ASSERT_TRUE(register_fts5_tokenizers(db.handle(), analyser));
    // FTS5 compares its index of each table with a tokenization of every stored text, the
    // written form's by the tokenizer's own parse.
    for (const char* table : {"fts_surface", "fts_yomi"}) {
        // The rank value 1 makes FTS5 compare an external-content table with its source rows;
        // without it, only the index's inner consistency would be checked.
        auto checked = db.execute(std::string("INSERT INTO ") + table + "(" + table +
                                  ", rank) VALUES('integrity-check', 1)");
        EXPECT_TRUE(checked) << table << ": " << checked.error().to_string();
    }
    // A chunk and its reading share a row id, which is what ties the two tables together. Ordering
    // by id makes the final list comparable.
    auto rows = db.prepare(
                      "SELECT c.id, c.text, y.text_yomi FROM chunks c JOIN fts_yomi y "
                      "ON y.rowid = c.row_id ORDER BY c.id")
                    .value();
    Ids ids;
    while (rows.step().value()) {
        ids.push_back(rows.text_at(0).value());
        // Recomputing the reading from the stored text catches a reading left behind by a chunk
        // that was replaced.
        EXPECT_EQ(rows.text_at(2).value(), reading_text(*analyser, rows.text_at(1).value()).value())
            << ids.back();
    }
    EXPECT_EQ(ids, (Ids{"copy#1", "mix#1", "mix#2", "nul#1", "twice#1"}));
}

TEST_F(FullTextStoreTest, AnAnalyserFailureInsideUpsertLeavesTheIndexAsItWas) {
    // The store takes its analysis function as a parameter. This one fails for a single chosen
    // text and otherwise does the usual analysis, so the failure can be placed at the second entry
    // of a batch.
    FullTextStore store(index_dir(), [](const mecab::Analyser& analyser, std::string_view text) {
        if (text == "壊れる") {
            return Result<AnalysedText>(fail(RagError::morphological_analyzer("broken")));
        }
        return analyse_text(analyser, text);
    });
    put(store, {"a#1"}, {"東京"});
    const Ids ids = {"a#1", "b#1"};
    const Ids texts = {"京都", "壊れる"};
    const Ids docs = {"a", "b"};
    ASSERT_FALSE(store.upsert(ids, texts, docs));
    // The first entry of the failed batch was valid, yet it must not have replaced the old text of
    // a#1: a batch is written whole or not at all.
    EXPECT_EQ(surface(store, "東京"), Ids{"a#1"});
    EXPECT_TRUE(surface(store, "京都").empty());
    EXPECT_EQ(sorted(store.list_doc_ids().value()), Ids{"a"});
}

TEST_F(FullTextStoreTest, ASecondStoreOnTheFolderSeesCommitsAtOnce) {
    FullTextStore writer(index_dir());
    FullTextStore reader(index_dir());
    // The reader is set up before the write, so the test would notice if it kept answering from
    // the state it first saw.
    ASSERT_TRUE(reader.ensure_created());
    put(writer, {"a#1"}, {"東京"});
    EXPECT_EQ(surface(reader, "東京"), Ids{"a#1"});
}

TEST_F(FullTextStoreTest, ConcurrentWritersAndReadersOnOneStoreAllSucceed) {
    FullTextStore store(index_dir());
    constexpr int THREADS = 4;
    std::vector<std::thread> threads;
    // Each thread adds to its own element, so the counts need no lock, and they are read only
    // after the joins.
    std::vector<int> failures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                const std::string doc = "doc" + std::to_string(t);
                // The ids differ by thread and round, so no chunk replaces another: 4 threads of 5
                // rounds leave 20 chunks in 4 documents.
                const Ids ids = {doc + "#" + std::to_string(round)};
                const Ids texts = {"東京の会議"};
                const Ids docs = {doc};
                failures[t] += store.upsert(ids, texts, docs) ? 0 : 1;
                failures[t] += store.search("東京", 50) ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
    EXPECT_EQ(sorted(store.list_doc_ids().value()), (Ids{"doc0", "doc1", "doc2", "doc3"}));
    EXPECT_EQ(surface(store, "東京").size(), 10u);  // top_k of the helper
    EXPECT_EQ(store.search("東京", 50).value().size(), 20u);
}

}  // namespace
}  // namespace razuvod::rag
