#include "rag/lexical/bm25_ranking.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rag/analyzer/reading_text.hpp"
#include "rag/analyzer/unidic_analyser.hpp"
#include "rag/lexical/fts5_tokenizers.hpp"
#include "rag/lexical/fts_query.hpp"
#include "rag/lexical/full_text_store.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/transaction.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using Ids = std::vector<std::string>;
using Rows = std::vector<std::pair<std::int64_t, double>>;

// Chunks of unequal lengths, repeated words, identical texts (equal scores) and a word in more
// than half of the rows (bm25's floor for the inverse frequency).
const Ids CHUNK_IDS = {"a#1", "a#2", "b#1", "b#2", "c#1", "d#1", "e#1", "f#1", "g#1", "h#1"};
const Ids TEXTS = {
    "東京タワーに登る。東京は晴れ。",
    "会議の資料を東京で共有した。",
    "会議と会議の間に予算を話し合った長い一日の記録です。",
    "予算の会議",
    "同じ文です。",
    "同じ文です。",
    "同じ文です。",
    "タワーのある東京の会議",
    "Apple と apple の話、東京の会議。",
    "会議、会議、会議。東京タワー。",
};

class Bm25RankingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FullTextStore store(dir_.path());
        Ids doc_ids;
        for (const std::string& id : CHUNK_IDS) {
            doc_ids.push_back(id.substr(0, id.find('#')));
        }
        ASSERT_TRUE(store.upsert(CHUNK_IDS, TEXTS, doc_ids));
        analyser_ = open_unidic_analyser().value();
        ASSERT_TRUE(register_fts5_tokenizers(db_.handle(), analyser_));
        ASSERT_TRUE(register_bm25_ranking(db_.handle(), ranking_));
    }

    // The query of the written form, or of the reading text for "fts_yomi".
    std::string fts_query(std::string_view table, std::string_view text) const {
        return escape_user_query(table == "fts_yomi" ? reading_text(*analyser_, text).value()
                                                     : std::string(text));
    }

    Rows by_bm25(std::string_view table, const std::string& query, std::int64_t limit) {
        auto statement = db_.prepare("SELECT rowid, -bm25(" + std::string(table) + ") FROM " +
                                     std::string(table) + " WHERE " + std::string(table) +
                                     " MATCH ?1 ORDER BY bm25(" + std::string(table) + ") LIMIT ?2")
                             .value();
        EXPECT_TRUE(statement.bind_all(query, limit));
        Rows rows;
        while (statement.step().value()) {
            rows.emplace_back(statement.int64_at(0).value(), statement.double_at(1).value());
        }
        return rows;
    }

    Rows by_ranking(std::string_view table, const std::string& query, std::int64_t limit) {
        auto transaction = sqlite::Transaction::begin(db_).value();
        const RowSizes sizes = read_row_sizes(db_, table).value();
        ranking_.start(sizes);
        auto statement =
            db_.prepare("SELECT razuvod_bm25_top(" + std::string(table) + ", ?2) FROM " +
                        std::string(table) + " WHERE " + std::string(table) + " MATCH ?1 LIMIT 1")
                .value();
        EXPECT_TRUE(statement.bind_all(query, limit));
        while (statement.step().value()) {
        }
        Rows rows;
        for (const RankedRow& row : ranking_.ranked()) {
            rows.emplace_back(row.row, row.score);
        }
        return rows;
    }

    test_support::TempDir dir_;
    sqlite::Connection db_ =
        sqlite::Connection::open(dir_.path() / FullTextStore::FILE_NAME).value();
    std::shared_ptr<const mecab::Analyser> analyser_;
    Bm25Ranking ranking_;
};

TEST_F(Bm25RankingTest, RanksAsFts5sBm25ToTheLastBit) {
    const std::vector<std::string> queries = {
        "東京",             // in most rows, twice in one
        "会議",             // in more than half of the rows, three times in one
        "東京タワー",       // a phrase
        "タワー東京",       // its words, but never next to each other in this order
        "東京 予算",        // OR of terms
        "予算 東京 会議",   // OR of three, overlapping
        "東京 東京",        // the same term twice
        "同じ文です。",     // three equal scores
        "存在しない",       // absent
        "存在しない 予算",  // absent OR present
        "Apple",            // case matters in the written form
        "、 予算",          // a term of punctuation only
        "!!! 予算",         // a term that makes no token in the reading field
        "say \"hi\" 東京",  // a quote inside a term
    };
    for (const std::string_view table : {"fts_surface", "fts_yomi"}) {
        for (const std::string& text : queries) {
            const std::string query = fts_query(table, text);
            // A limit below the matches (cutting through equal scores), at and above them.
            for (const std::int64_t limit : {1, 2, 4, 100}) {
                const Rows expected = by_bm25(table, query, limit);
                EXPECT_EQ(by_ranking(table, query, limit), expected)
                    << table << " " << text << " limit " << limit;
            }
        }
        EXPECT_TRUE(by_ranking(table, fts_query(table, "東京"), 0).empty());
    }
    EXPECT_EQ(by_bm25("fts_surface", fts_query("fts_surface", "同じ文です。"), 2).size(), 2u);
}

TEST_F(Bm25RankingTest, TheStoreSearchesAsBm25BeforeAndAfterWrites) {
    FullTextStore store(dir_.path());
    const auto expect_bm25_order = [&](const std::string& text) {
        const Rows rows = by_bm25("fts_surface", fts_query("fts_surface", text), 10);
        const auto hits = store.search(text, 10);
        ASSERT_TRUE(hits) << hits.error().to_string();
        ASSERT_EQ(hits->size(), rows.size()) << text;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto id = db_.prepare("SELECT id FROM chunks WHERE row_id = ?1").value();
            ASSERT_TRUE(id.bind_all(rows[i].first));
            ASSERT_TRUE(id.step().value());
            EXPECT_EQ((*hits)[i].chunk_id, id.text_at(0).value()) << text << " #" << i;
            EXPECT_EQ((*hits)[i].score, static_cast<float>(rows[i].second)) << text << " #" << i;
        }
    };
    for (const char* text : {"東京", "会議 予算", "東京タワー"}) {
        expect_bm25_order(text);
    }
    // Another store's writes change the rows, their sizes and the totals the same connection
    // of the first store ranks with next.
    FullTextStore writer(dir_.path());
    const Ids ids = {"a#1", "z#1"};
    const Ids texts = {"東京", "東京タワーの長い長い長い長い長い長い説明と会議と予算"};
    const Ids docs = {"a", "z"};
    ASSERT_TRUE(writer.upsert(ids, texts, docs));
    ASSERT_TRUE(writer.delete_by_doc_ids(Ids{"h"}));
    for (const char* text : {"東京", "会議 予算", "東京タワー"}) {
        expect_bm25_order(text);
    }
}

}  // namespace
}  // namespace razuvod::rag
