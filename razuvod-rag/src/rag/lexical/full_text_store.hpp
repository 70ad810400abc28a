#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/analyzer/analysed_text.hpp"
#include "rag/store/doc_id_set.hpp"
#include "rag/sync/idle_pool.hpp"
#include "rag/types/hit.hpp"
#include "runtime/clock.hpp"

namespace razuvod::mecab {
class Analyser;
}
namespace razuvod::sqlite {
class Connection;
}
namespace razuvod::rag {
class ParsedSurfaces;
}

namespace razuvod::rag {

// The BM25 full-text index of one corpus: "fts.sqlite" in the index folder, every chunk once in
// `chunks` and in two FTS5 tables on its row: `fts_surface` over the written form (MeCab's
// morphemes as written) and `fts_yomi` over its reading text (lower-cased words). Nothing is
// opened before the first operation that needs the index. Every write is one transaction on a
// write connection kept from an earlier write (or opened), whose page cache the index's pages
// stay in; a second writer waits for the busy time-out. A search takes a read connection kept
// from an earlier one (or opens one); each search is a transaction of its own, so a commit is
// seen at once.
class FullTextStore {
  public:
    static constexpr std::string_view FILE_NAME = "fts.sqlite";

    // The one parse of a chunk or a query (analyse_text over the analyser): the chunk's
    // written-form tokens and the reading of both; replaceable so that tests can make it fail.
    using AnalyseFn = std::function<Result<AnalysedText>(const mecab::Analyser&, std::string_view)>;

    explicit FullTextStore(std::filesystem::path index_dir,
                           const rt::Clock& clock = rt::real_clock());
    FullTextStore(std::filesystem::path index_dir, AnalyseFn analyse,
                  const rt::Clock& clock = rt::real_clock());
    ~FullTextStore();
    FullTextStore(const FullTextStore&) = delete;
    FullTextStore& operator=(const FullTextStore&) = delete;

    Result<void> ensure_created();
    // One transaction: an entry replaces the chunk of the same id, from earlier calls or earlier
    // in the lists; a failure leaves the index as it was.
    Result<void> upsert(std::span<const std::string> chunk_ids, std::span<const std::string> texts,
                        std::span<const std::string> doc_ids);
    // Removes every chunk of the documents, exact and case-sensitive ids.
    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids);
    Result<DocIdSet> list_doc_ids();
    // At most top_k hits over the written form, best first; their text is the written form.
    Result<std::vector<Hit>> search(std::string_view query, std::size_t top_k);
    // As search, over the reading text of the query.
    Result<std::vector<Hit>> search_yomi(std::string_view query, std::size_t top_k);

    const std::filesystem::path& index_dir() const noexcept { return index_dir_; }

  private:
    struct IndexState {
        std::shared_ptr<const mecab::Analyser> analyser;
        std::filesystem::path file;
    };
    enum class Field { Surface, Yomi };
    struct Searcher;
    struct Writer;
    struct ChunkWriter;

    Result<std::shared_ptr<const IndexState>> get_state(
        Location where = std::source_location::current());
    Result<std::shared_ptr<const IndexState>> open_state(Location where);
    // `parsed`, for a writer, holds the surfaces of the text it inserts next.
    Result<sqlite::Connection> connect(
        const IndexState& state, Location where,
        std::shared_ptr<const ParsedSurfaces> parsed = nullptr) const;
    Result<std::unique_ptr<Searcher>> take_searcher(const IndexState& state, Location where);
    // Runs `body` in one write transaction and commits it; the connection is kept for the next
    // write only when all of it succeeded.
    Result<void> write(const IndexState& state,
                       const std::function<Result<void>(ChunkWriter&, ParsedSurfaces&)>& body,
                       Location where = std::source_location::current());
    Result<std::vector<Hit>> search_field(std::string_view query, Field field, std::size_t top_k,
                                          Location where = std::source_location::current());

    std::filesystem::path index_dir_;
    AnalyseFn analyse_;
    const rt::Clock* clock_;

    std::shared_mutex state_mutex_;
    // Written under state_mutex_ held exclusively.
    std::shared_ptr<const IndexState> state_;
    std::atomic<bool> poisoned_ = false;

    // The read connections no search is using, and the write connections no write is using. A
    // store keeps as many read connections as searches it served at once, up to four.
    IdlePool<Searcher> idle_searchers_;
    IdlePool<Writer> idle_writers_;
};

}  // namespace razuvod::rag
