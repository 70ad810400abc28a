/*
 * Stores chunk vectors in SQLite and answers nearest-neighbour searches, through an approximate
 * index when a current one exists and by an exact scan otherwise. Each operation opens its own
 * connection; the state shared between calls is the cache of key, index and table copy. Writes
 * raise the table's generation, which makes the index and copy stale without touching their files.
 * optimize_after_ingest builds a new index, and complete_index accepts one only when its sidecar
 * matches the table and its bytes match the checksum.
 */
#include "rag/store/persistent_vector_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "error_stack/intake.hpp"
#include "file/read_file.hpp"
#include "file/replacement_file.hpp"
#include "json/read_text.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "rag/corpus/corpus_database.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/fusion/score_order.hpp"
#include "rag/store/ann_index.hpp"
#include "rag/store/docs_table.hpp"
#include "rag/store/docs_table_copy.hpp"
#include "rag/store/index_sidecar.hpp"
#include "rag/store/installation_key.hpp"
#include "rag/types/document_references.hpp"
#include "rag/vector/cosine.hpp"
#include "rag/vector/unit_length.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "sqlite/transaction.hpp"

namespace razuvod::rag {
namespace {

constexpr std::string_view VECTOR_STORE_LOG_TARGET = "razuvod_rag::store";

// The index and its sidecar lie in a corpus folder that may come from elsewhere: read them as
// regular files only, the index within a size far above what this store builds for any corpus
// a desktop holds (4 GiB: about 16 million chunks of 256 dimensions).
constexpr std::uint64_t SIDECAR_LIMIT_BYTES = std::uint64_t{1} << 20;
constexpr std::uint64_t INDEX_LIMIT_BYTES = std::uint64_t{4} << 30;

using Behavior = sqlite::Transaction::Behavior;

// The name becomes part of three file names, so path characters are refused: "docs" passes, while
// "../docs", "a.b" and the empty name do not. Spelling out the ASCII ranges keeps the answer
// independent of the locale.
bool is_plain_store_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// A scored row; the score is −(cosine distance).
struct Scored {
    float score = 0.0f;
    std::string chunk_id;
    std::string doc_id;
    std::vector<float> vector;
};

// Cosine distance is 1 - cosine, so its negative is cosine - 1: the same direction scores 0, a
// right angle -1 and the opposite direction -2. exact_scan subtracts the same 1 from its block
// scores, and the two must stay alike.
float distance_score(std::span<const float> query, std::span<const float> vector) {
    return cosine(query, vector) - 1.0f;
}

// Higher scores first, NaN after every number, equal scores by chunk id in byte order.
bool hit_ranks_before(float a_score, std::string_view a_id, float b_score, std::string_view b_id) {
    if (score_ranks_before(a_score, b_score)) {
        return true;
    }
    // Without this second test a lower score could win on its id. Only when neither score ranks
    // first does the id decide.
    if (score_ranks_before(b_score, a_score)) {
        return false;
    }
    return a_id < b_id;
}

// The same order picks the rows to keep and sorts the final hits, so a tie at the k-th place falls
// the same way in both scans.
bool scored_before(const Scored& a, const Scored& b) {
    return hit_ranks_before(a.score, a.chunk_id, b.score, b.chunk_id);
}

// Sorts here because the rows arrive in heap order or in the order of the index's labels.
std::vector<Hit> to_hits(std::vector<Scored> scored) {
    std::ranges::sort(scored, scored_before);
    std::vector<Hit> hits;
    hits.reserve(scored.size());
    for (Scored& row : scored) {
        Hit hit;
        // The reference is made from the document id, so it must come before that id is moved out.
        hit.reference = placeholder_reference_for_doc(row.doc_id);
        hit.chunk_id = std::move(row.chunk_id);
        hit.doc_id = std::move(row.doc_id);
        hit.score = row.score;
        hit.vector = std::move(row.vector);
        hits.push_back(std::move(hit));
    }
    return hits;
}

// The k best of the candidates offered, in a heap whose top is the worst kept. A caller offers a
// candidate only while the heap is not full or the candidate ranks before the worst kept.
template <class T, class Before>
class KeepBest {
  public:
    // The smaller of the two bounds the reservation: a huge k on a table of 50 rows reserves 50.
    // It is only a hint, and the heap still grows to k if more rows turn up.
    KeepBest(std::size_t k, Before before, std::size_t expected) : k_(k), before_(before) {
        kept_.reserve(std::min(k, expected));
    }

    bool full() const { return kept_.size() == k_; }
    // Needs at least one kept candidate. With k = 0 the heap would count as full while empty, so
    // callers must pass k of 1 or more; search answers k = 0 before any scan.
    const T& worst() const { return kept_.front(); }
    // The standard heap puts the element that sorts last at the front, which under this order is
    // the worst. With k = 2 and scores -0.1 and -0.4 kept, offering -0.2 pops -0.4 and keeps the
    // other two.
    void offer(T candidate) {
        if (full()) {
            std::ranges::pop_heap(kept_, before_);
            kept_.pop_back();
        }
        kept_.push_back(std::move(candidate));
        std::ranges::push_heap(kept_, before_);
    }
    // Hands over the candidates in heap order, not ranked; the object is spent afterwards.
    std::vector<T> take() && { return std::move(kept_); }

  private:
    std::size_t k_;
    Before before_;
    std::vector<T> kept_;
};

// The k best rows of the table's copy, scored a block at a time.
std::vector<Scored> exact_scan(const DocsTableCopy& table, std::span<const float> query,
                               std::size_t k) {
    constexpr std::size_t BLOCK = 256;
    // Holds a row number instead of the ids and vector, so candidates that are later pushed out
    // cost no string or vector copies.
    struct Kept {
        float score;
        std::size_t row;
    };
    // Looks the ids up in the table by row, so the table must outlive the heap.
    const auto kept_before = [&](const Kept& a, const Kept& b) {
        return hit_ranks_before(a.score, table.chunk_ids[a.row], b.score, table.chunk_ids[b.row]);
    };
    KeepBest<Kept, decltype(kept_before)> best(k, kept_before, table.size());
    std::array<float, BLOCK> scores{};
    for (std::size_t start = 0; start < table.size(); start += BLOCK) {
        // The last block may be short: 600 rows are scored as 256, 256 and 88.
        const std::size_t count = std::min(BLOCK, table.size() - start);
        cosine_of_rows(
            query, std::span(table.vectors).subspan(start * table.dim, count * table.dim),
            std::span(table.squared_norms).subspan(start, count), std::span(scores).first(count));
        for (std::size_t i = 0; i < count; ++i) {
            const Kept row{scores[i] - 1.0f, start + i};
            // The order of the two tests matters, since worst() may not be asked of an empty heap.
            if (!best.full() || kept_before(row, best.worst())) {
                best.offer(row);
            }
        }
    }
    // Only now are ids and vectors copied out, for the k rows at most that were kept.
    std::vector<Scored> scored;
    for (const Kept& row : std::move(best).take()) {
        const std::span<const float> vector = table.vector(row.row);
        scored.push_back({row.score, table.chunk_ids[row.row], table.doc_ids[row.row],
                          std::vector<float>(vector.begin(), vector.end())});
    }
    return scored;
}

// The k best rows read from the table a row at a time, for a table whose copy does not fit in
// memory; the same scores as exact_scan.
Result<std::vector<Scored>> streamed_scan(sqlite::Connection& connection,
                                          std::span<const float> query, std::size_t k,
                                          const DocsMeta& meta) {
    // The stored count only sizes the heap's reservation, and a negative one is raised to 0 before
    // the cast to an unsigned type.
    KeepBest<Scored, decltype(&scored_before)> best(
        k, &scored_before, static_cast<std::size_t>(std::max<std::int64_t>(meta.rows, 0)));
    sqlite::Statement statement = RZ_TRY(connection.prepare("SELECT id, doc_id, vector FROM docs"));
    // One buffer serves all rows; offer receives a copy of it, so the next row may overwrite it.
    std::vector<float> vector(query.size());
    while (RZ_TRY(statement.step())) {
        const std::string_view chunk_id = RZ_TRY(statement.text_view_at(0));
        RZ_TRY(read_vector_bytes(RZ_TRY(statement.blob_view_at(2)), chunk_id, vector));
        const float score = distance_score(query, vector);
        // A row that would not enter the heap is dropped before its document id is read or its
        // vector copied. On an equal score the smaller chunk id still gets in.
        if (best.full() &&
            !hit_ranks_before(score, chunk_id, best.worst().score, best.worst().chunk_id)) {
            continue;
        }
        // The chunk id is a view into the current row, so it is copied into a string before the
        // statement steps on.
        best.offer({score, std::string(chunk_id), RZ_TRY(statement.text_at(1)), vector});
    }
    return std::move(best).take();
}

// The rows the index names, by rowid, scored exactly; labels of vanished rows are skipped.
Result<std::vector<Scored>> rows_by_label(sqlite::Connection& connection,
                                          std::span<const float> query,
                                          std::span<const std::int64_t> labels) {
    sqlite::Statement statement =
        RZ_TRY(connection.prepare("SELECT id, doc_id, vector FROM docs WHERE rowid = ?1"));
    std::vector<Scored> rows;
    rows.reserve(labels.size());
    for (const std::int64_t label : labels) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this must
        // precede the bind.
        RZ_TRY(statement.reset());
        RZ_TRY(statement.bind(1, label));
        if (!RZ_TRY(statement.step())) {
            continue;
        }
        Scored row{.chunk_id = RZ_TRY(statement.text_at(0)),
                   .doc_id = RZ_TRY(statement.text_at(1)),
                   .vector = std::vector<float>(query.size())};
        RZ_TRY(read_vector_bytes(RZ_TRY(statement.blob_view_at(2)), row.chunk_id, row.vector));
        // The index only proposes rows; the score comes from the stored vector and the query as
        // given, so it is on the same scale as in an exact scan.
        row.score = distance_score(query, row.vector);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every row's unit vector, back to back, and its rowid.
struct IndexInput {
    // The state the vectors were read at, not the state when the build ends; it goes into the
    // sidecar unchanged.
    DocsMeta meta;
    std::vector<float> unit_vectors;
    std::vector<std::int64_t> labels;
};

// The meta row and the vectors are read in one transaction, so they describe the same moment.
// Everything is copied out, which lets the long build run after the transaction has ended.
Result<IndexInput> read_index_input(sqlite::Connection& connection, std::int32_t dim) {
    sqlite::Transaction transaction = RZ_TRY(sqlite::Transaction::begin(connection));
    IndexInput input{
        .meta = RZ_TRY(read_docs_meta(connection, dim)), .unit_vectors = {}, .labels = {}};
    // The meta row's count is not trusted for sizes: the file may come from elsewhere.
    const auto width = static_cast<std::size_t>(dim);
    {
        sqlite::Statement statement =
            RZ_TRY(connection.prepare("SELECT rowid, id, vector FROM docs"));
        while (RZ_TRY(statement.step())) {
            input.labels.push_back(RZ_TRY(statement.int64_at(0)));
            // Growing may move the array, so the span is taken afresh for each row and must not be
            // kept across a resize.
            input.unit_vectors.resize(input.unit_vectors.size() + width);
            const std::span<float> vector(
                input.unit_vectors.data() + input.unit_vectors.size() - width, width);
            RZ_TRY(read_vector_bytes(RZ_TRY(statement.blob_view_at(2)),
                                     RZ_TRY(statement.text_view_at(1)), vector));
            // Between unit vectors the inner product equals the cosine. search scales its query in
            // the same way before asking the index.
            scale_to_unit_length(vector);
        }
    }
    RZ_TRY(transaction.commit());
    return input;
}

std::string sidecar_text(const IndexSidecar& sidecar) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, sidecar);
    return out;
}

}  // namespace

// The installation key once read, and the index last read or built with the table state it
// was built from.
struct PersistentVectorStore::IndexCache {
    // complete_index holds this while it reads and checks the files, so searches that arrive
    // together load a new index once.
    std::mutex mutex;
    std::optional<std::vector<std::uint8_t>> key;  // guarded by mutex
    // Compared with the table's current state before the index is used. The default value has no
    // table id and so matches no table.
    DocsMeta indexed;                              // guarded by mutex
    // Shared so that a search can go on using its index after the lock is released, even when a
    // write drops it from the cache meanwhile.
    std::shared_ptr<const AnnIndex> index;         // guarded by mutex
    // The rows last read for an exact scan, when they fitted the copy budget; loaded under its
    // own lock, so concurrent searches read a changed table once.
    std::mutex copy_mutex;
    std::shared_ptr<const DocsTableCopy> copy;  // guarded by copy_mutex
};

PersistentVectorStore::PersistentVectorStore(std::string uri, std::string table, std::int32_t dim,
                                             VectorSearchPolicy policy,
                                             std::filesystem::path index_key_file,
                                             sqlite::OpenOptions options, MemoryBudget& copy_budget)
    : paths_{.table = std::filesystem::path(uri) / (table + ".sqlite"),
             .index = std::filesystem::path(uri) / (table + ".faiss"),
             .sidecar = std::filesystem::path(uri) / (table + ".faiss.json")},
      table_(std::move(table)),
      dim_(dim),
      policy_(std::move(policy)),
      index_key_file_(std::move(index_key_file)),
      options_(options),
      copy_budget_(&copy_budget),
      cache_(std::make_unique<IndexCache>()) {}

// Defined here because destroying the cache needs the full IndexCache type, which is known only in
// this file.
PersistentVectorStore::~PersistentVectorStore() = default;
PersistentVectorStore::PersistentVectorStore(PersistentVectorStore&&) noexcept = default;

// Must pass before dim_ is cast to an unsigned size, where a negative value would turn into an
// enormous one.
Result<void> PersistentVectorStore::check_config() const {
    if (dim_ <= 0) {
        return fail(
            RagError::config(fmt::format("vector dimension must be positive, got {}", dim_)));
    }
    if (!is_plain_store_name(table_)) {
        return fail(RagError::config(fmt::format(
            "vector table name '{}' must consist of letters, digits, '_' and '-'", table_)));
    }
    return {};
}

Result<sqlite::Connection> PersistentVectorStore::open() const {
    RZ_TRY(check_config());
    return open_corpus_database(paths_.table, options_);
}

Result<void> PersistentVectorStore::ensure_created() {
    sqlite::Connection connection = RZ_TRY(open());
    RZ_TRY(create_docs_table(connection, dim_));
    return {};
}

// Both checks on the lists come before the database is opened, so bad input changes nothing on
// disk. Empty lists still create the table.
Result<void> PersistentVectorStore::upsert(std::span<const std::string> doc_ids,
                                           std::span<const std::string> chunk_ids,
                                           std::span<const std::vector<float>> vectors) {
    if (doc_ids.size() != chunk_ids.size() || chunk_ids.size() != vectors.size()) {
        return fail(RagError::length_mismatch("upsert arrays length mismatch"));
    }
    for (const auto& vector : vectors) {
        // Raising a negative dimension to 0 keeps the cast from wrapping; open then rejects the
        // configuration itself.
        if (vector.size() != static_cast<std::size_t>(std::max(dim_, 0))) {
            return fail(RagError::dim_mismatch(static_cast<std::uint64_t>(std::max(dim_, 0)),
                                               vector.size()));
        }
    }
    sqlite::Connection connection = RZ_TRY(open());
    RZ_TRY(create_docs_table(connection, dim_));
    if (chunk_ids.empty()) {
        return {};
    }
    // An immediate transaction takes SQLite's write lock at the start, so no other writer can add
    // or remove an id between the existence check and the write, and the count stays right.
    sqlite::Transaction transaction =
        RZ_TRY(sqlite::Transaction::begin(connection, Behavior::Immediate));
    std::int64_t added = 0;
    {
        sqlite::Statement exists = RZ_TRY(connection.prepare("SELECT 1 FROM docs WHERE id = ?1"));
        // ON CONFLICT … DO UPDATE keeps the row and its rowid, which the index labels.
        sqlite::Statement write = RZ_TRY(connection.prepare(
            "INSERT INTO docs (id, doc_id, vector) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(id) DO UPDATE SET doc_id = excluded.doc_id, vector = excluded.vector"));
        for (std::size_t i = 0; i < chunk_ids.size(); ++i) {
            RZ_TRY(exists.reset());
            RZ_TRY(exists.bind(1, chunk_ids[i]));
            // Counts new rows only. If the table holds a and the call brings a, b and b, the first
            // b adds one and the second finds it already written, so added ends at 1.
            if (!RZ_TRY(exists.step())) {
                ++added;
            }
            RZ_TRY(write.execute(chunk_ids[i], doc_ids[i], sqlite::Blob{vector_bytes(vectors[i])}));
        }
    }  // the statements are finalised before the commit
    // Recorded even when added is 0: replaced vectors leave the row count unchanged, and only the
    // raised generation shows that an index or copy is out of date.
    RZ_TRY(record_docs_write(connection, added));
    RZ_TRY(transaction.commit());
    // Follows the commit, so a failed write leaves the cache in place. Stale entries would be
    // refused by the state comparison anyway; dropping them now frees their memory and budget
    // early.
    forget_table_state();
    return {};
}

Result<void> PersistentVectorStore::delete_by_doc_ids(std::span<const std::string> doc_ids) {
    if (doc_ids.empty()) {
        return {};
    }
    sqlite::Connection connection = RZ_TRY(open());
    sqlite::Transaction transaction =
        RZ_TRY(sqlite::Transaction::begin(connection, Behavior::Immediate));
    // Called for its checks alone: a missing meta row or another dimension stops the call before
    // anything is deleted.
    RZ_TRY(read_docs_meta(connection, dim_));
    std::int64_t removed = 0;
    {
        sqlite::Statement remove = RZ_TRY(connection.prepare("DELETE FROM docs WHERE doc_id = ?1"));
        for (const std::string& doc_id : doc_ids) {
            // Summed over the documents, so a repeated id adds nothing the second time, its rows
            // being gone already.
            removed += RZ_TRY(remove.execute(doc_id));
        }
    }
    // Deleting documents the table does not hold changes nothing: the write generation stays,
    // so the index and the table copy stay valid, and the commit has nothing to sync.
    if (removed == 0) {
        return {};
    }
    // The change is negative: removing 3 chunks lowers rows by 3 and raises the generation by 1.
    RZ_TRY(record_docs_write(connection, -removed));
    RZ_TRY(transaction.commit());
    forget_table_state();
    return {};
}

Result<DocIdSet> PersistentVectorStore::list_doc_ids() {
    RZ_TRY(check_config());
    // A corpus that has not been written yet answers with an empty set, not an error; the same
    // holds below for a file without the two tables. The stored dimension is not compared here, so
    // ids can be listed from a table of another dimension.
    if (!std::filesystem::exists(paths_.table)) {
        return DocIdSet{};
    }
    sqlite::Connection connection = RZ_TRY(open());
    if (!RZ_TRY(docs_table_exists(connection))) {
        return DocIdSet{};
    }
    sqlite::Statement statement = RZ_TRY(connection.prepare("SELECT DISTINCT doc_id FROM docs"));
    DocIdSet doc_ids;
    while (RZ_TRY(statement.step())) {
        doc_ids.insert(RZ_TRY(statement.text_at(0)));
    }
    return doc_ids;
}

Result<std::vector<std::optional<std::vector<float>>>>
PersistentVectorStore::get_vectors_by_chunk_ids(std::span<const std::string> chunk_ids) {
    std::vector<std::optional<std::vector<float>>> found;
    if (chunk_ids.empty()) {
        return found;
    }
    sqlite::Connection connection = RZ_TRY(open());
    sqlite::Transaction transaction = RZ_TRY(sqlite::Transaction::begin(connection));
    // The result is dropped; the call is there to fail early on a table of another dimension,
    // ahead of the length check on each vector.
    RZ_TRY(read_docs_meta(connection, dim_));
    {
        sqlite::Statement statement =
            RZ_TRY(connection.prepare("SELECT vector FROM docs WHERE id = ?1"));
        found.reserve(chunk_ids.size());
        for (const std::string& chunk_id : chunk_ids) {
            RZ_TRY(statement.reset());
            RZ_TRY(statement.bind(1, chunk_id));
            if (!RZ_TRY(statement.step())) {
                // An unknown id keeps its place with an empty optional, so answer i belongs to id
                // i.
                found.emplace_back();
                continue;
            }
            std::vector<float> vector(static_cast<std::size_t>(dim_));
            RZ_TRY(read_vector_bytes(RZ_TRY(statement.blob_view_at(0)), chunk_id, vector));
            found.emplace_back(std::move(vector));
        }
    }
    RZ_TRY(transaction.commit());
    return found;
}

Result<std::vector<Hit>> PersistentVectorStore::nearest(std::span<const float> query,
                                                        std::size_t k) {
    // What a search allocates is bounded by k, the dimension and the rows it keeps; one that
    // fails all the same fails this search, never its caller.
    try {
        return search(query, k);
    } catch (const std::bad_alloc&) {
        return fail(RagError::out_of_memory(
            fmt::format("the vector search of {} dimensions, {} hits", dim_, k)));
    }
}

// Tries the index first when the policy asks for it, then the in-memory copy, then a scan of the
// file. No index, or one whose search fails, leads on to the exact paths; an error while reading
// rows from the table ends the search.
Result<std::vector<Hit>> PersistentVectorStore::search(std::span<const float> query,
                                                       std::size_t k) {
    RZ_TRY(check_config());
    if (query.size() != static_cast<std::size_t>(dim_)) {
        return fail(RagError::dim_mismatch(static_cast<std::uint64_t>(dim_), query.size()));
    }
    sqlite::Connection connection = RZ_TRY(open());
    // One read transaction: the row count, the index's currency and the rows agree.
    sqlite::Transaction transaction = RZ_TRY(sqlite::Transaction::begin(connection));
    const DocsMeta meta = RZ_TRY(read_docs_meta(connection, dim_));
    // Placed after the meta row is read, so a missing table or wrong dimension is reported even
    // for k = 0. The scans below rely on k being at least 1.
    if (k == 0) {
        return std::vector<Hit>{};
    }
    const SearchMode mode = candidate_mode(policy_, static_cast<std::uint64_t>(meta.rows));
    if (mode != SearchMode::Exact) {
        if (const auto index = complete_index(meta)) {
            // The index gets a scaled copy, while the rescoring below uses the query as it was
            // given.
            std::vector<float> unit_query(query.begin(), query.end());
            scale_to_unit_length(unit_query);
            Result<std::vector<std::int64_t>> labels =
                index->search(unit_query, k, ann_search_params(mode));
            if (labels) {
                std::vector<Hit> hits = to_hits(RZ_TRY(rows_by_label(connection, query, *labels)));
                // Cut after the sort, so if the index named more than k rows the best ones stay.
                hits.resize(std::min(hits.size(), k));
                return hits;
            }
            RZ_WARN(VECTOR_STORE_LOG_TARGET, (log::Fields{{"error", labels.error().to_string()}}),
                    "Vector index search failed; searching exactly");
        }
    }
    if (const std::shared_ptr<const DocsTableCopy> table = RZ_TRY(table_copy(connection, meta))) {
        return to_hits(exact_scan(*table, query, k));
    }
    return to_hits(RZ_TRY(streamed_scan(connection, query, k, meta)));
}

Result<std::shared_ptr<const DocsTableCopy>> PersistentVectorStore::table_copy(
    sqlite::Connection& connection, const DocsMeta& meta) {
    // Held through the load, so a second search waits and then finds the finished copy. A search
    // still using an older copy keeps that copy and its budget bytes alive until it is done.
    const std::lock_guard lock(cache_->copy_mutex);
    if (cache_->copy && cache_->copy->describes(meta)) {
        return cache_->copy;
    }
    // Its bytes go back to the budget before the new copy takes its own.
    cache_->copy.reset();
    std::optional<DocsTableCopy> copy =
        RZ_TRY(read_docs_table_copy(connection, meta, dim_, *copy_budget_));
    // When the table did not fit, the cache stays empty and the null result sends the caller to
    // streamed_scan. Nothing remembers the refusal, so the next search tries again and may succeed
    // once other holds are gone.
    if (copy) {
        cache_->copy = std::make_shared<const DocsTableCopy>(std::move(*copy));
    }
    return cache_->copy;
}

void PersistentVectorStore::forget_table_state() {
    {
        // This lock is released before the next one is taken. The two are not held together
        // anywhere here, so they cannot deadlock against each other.
        const std::lock_guard lock(cache_->copy_mutex);
        cache_->copy.reset();
    }
    const std::lock_guard lock(cache_->mutex);
    cache_->index.reset();
    cache_->indexed = {};
}

// Tells which mode a search would start with now. It can load the index into the cache on the way,
// and answers Exact when the policy wants an index but no current one can be used.
Result<SearchMode> PersistentVectorStore::effective_mode() {
    sqlite::Connection connection = RZ_TRY(open());
    const DocsMeta meta = RZ_TRY(read_docs_meta(connection, dim_));
    const SearchMode mode = candidate_mode(policy_, static_cast<std::uint64_t>(meta.rows));
    if (mode == SearchMode::Exact || complete_index(meta) == nullptr) {
        return SearchMode::Exact;
    }
    return mode;
}

// The caller must hold the cache's mutex, as complete_index and build_index do. The pointer refers
// into the cache. A failure is not remembered, so the next call reads the key file again.
Result<const std::vector<std::uint8_t>*> PersistentVectorStore::index_key() {
    if (!cache_->key) {
        cache_->key = RZ_TRY(load_or_create_installation_key(index_key_file_));
    }
    return &*cache_->key;
}

// Returns the index for exactly this table state, or null, with the cheap tests first: the cached
// index, the small sidecar, then the index file and its checksum. A table without an id never
// equals the cached state, so its index is read again on each call.
std::shared_ptr<const AnnIndex> PersistentVectorStore::complete_index(const DocsMeta& meta) {
    const std::lock_guard lock(cache_->mutex);
    if (cache_->index && cache_->indexed.same_state(meta)) {
        return cache_->index;
    }
    const auto sidecar_file = read_regular_file_if_exists(paths_.sidecar, SIDECAR_LIMIT_BYTES);
    // The outer test is a read error, the inner one a missing file. Neither is logged, since
    // having no sidecar is normal before the first build.
    if (!sidecar_file || !*sidecar_file) {
        return nullptr;
    }
    const auto sidecar = json::read_text<IndexSidecar>(**sidecar_file);
    // A sidecar of generation 7 is stale once the table is at 8. That follows from any recorded
    // write, so it returns quietly and without reading the large index file.
    if (!sidecar || sidecar->write_gen != meta.write_gen || sidecar->rows != meta.rows) {
        return nullptr;
    }
    const auto index_file = read_regular_file_if_exists(paths_.index, INDEX_LIMIT_BYTES);
    const auto key = index_key();
    // Covers an unreadable or missing index file, an unavailable key and a failed checksum alike.
    // The bytes are parsed only once all of these tests have passed.
    if (!index_file || !*index_file || !key ||
        !index_matches_sidecar(**key, *sidecar, **index_file)) {
        RZ_WARN(VECTOR_STORE_LOG_TARGET, (log::Fields{{"index", paths_.index.string()}}),
                "Vector index does not match its checksum; searching exactly until it is rebuilt");
        return nullptr;
    }
    auto index = AnnIndex::read(**index_file, static_cast<std::size_t>(dim_));
    if (!index) {
        RZ_WARN(VECTOR_STORE_LOG_TARGET, (log::Fields{{"error", index.error().to_string()}}),
                "Vector index cannot be read; searching exactly until it is rebuilt");
        return nullptr;
    }
    cache_->index = std::make_shared<const AnnIndex>(std::move(*index));
    // Stored together with the index under the same lock, so the pair always belongs to one state.
    cache_->indexed = meta;
    return cache_->index;
}

Result<void> PersistentVectorStore::optimize_after_ingest() {
    sqlite::Connection connection = RZ_TRY(open());
    const DocsMeta meta = RZ_TRY(read_docs_meta(connection, dim_));
    // A table that the policy would not search through an index at this size gets none built.
    if (!index_could_serve(policy_, static_cast<std::uint64_t>(meta.rows))) {
        return {};
    }
    // Nothing was written since the last build: its index still covers the table.
    if (complete_index(meta) != nullptr) {
        return {};
    }
    // The index only speeds searches up, so a failed build is logged and the ingest still
    // succeeds. Errors in opening the table or reading its meta row are returned.
    if (Result<void> built = build_index(connection); !built) {
        RZ_WARN(VECTOR_STORE_LOG_TARGET, (log::Fields{{"error", built.error().to_string()}}),
                "Vector index build failed; searches stay exact");
    }
    return {};
}

Result<void> PersistentVectorStore::build_index(sqlite::Connection& connection) {
    auto input = std::make_shared<const IndexInput>(RZ_TRY(read_index_input(connection, dim_)));
    // Counted from the vectors actually read, so the build parameters do not depend on the stored
    // count.
    const auto rows = static_cast<std::uint64_t>(input->labels.size());
    const IndexBuildParams params = index_build_params(policy_, rows);
    const auto started = std::chrono::steady_clock::now();
    // The build keeps a thread busy for seconds: it runs on the blocking pool, which owns its
    // inputs, so an abort of the caller leaves it nothing dangling.
    auto joined = rt::spawn_blocking([input, params, dim = static_cast<std::size_t>(dim_)] {
                      return AnnIndex::build(input->unit_vectors, input->labels, dim, params);
                  }).join();
    // Two failures are kept apart: here the task itself did not finish, while the next step
    // unwraps an error from the build.
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined).error()));
    }
    AnnIndex index = RZ_TRY(std::move(*joined));
    const auto build_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
    const std::string bytes = RZ_TRY(index.write());

    // Taken only after the build, so searches are not held up by it. It covers the key, both files
    // and the cached pair.
    const std::lock_guard lock(cache_->mutex);
    // Carries the state read before the build. If a write commits meanwhile, the table's
    // generation is already higher and this index is refused until the next build.
    IndexSidecar sidecar{
        .write_gen = input->meta.write_gen, .rows = input->meta.rows, .bytes = bytes.size()};
    sidecar.mac = index_mac(*RZ_TRY(index_key()), sidecar, bytes);
    // The index goes first: a sidecar never describes an index file that is not yet there.
    RZ_TRY(replace_file_contents_without_following(paths_.index, bytes));
    // Until this replacement lands, an older sidecar stands beside the new index file. Its length
    // and checksum belong to the old bytes, so readers in that gap fall back to exact search.
    RZ_TRY(replace_file_contents_without_following(paths_.sidecar, sidecar_text(sidecar)));
    // The built index goes straight into the cache, which spares the next search from reading and
    // checking the file just written.
    cache_->index = std::make_shared<const AnnIndex>(std::move(index));
    cache_->indexed = input->meta;
    RZ_INFO(VECTOR_STORE_LOG_TARGET,
            (log::Fields{{"rows", rows},
                         {"partitions", params.partitions},
                         {"m", params.hnsw_m},
                         {"ef_construction", params.ef_construction},
                         {"threads", ann_thread_cap()},
                         {"build_ms", build_ms}}),
            "IVF-HNSW (SQ) index built for column vector");
    return {};
}

}  // namespace razuvod::rag
