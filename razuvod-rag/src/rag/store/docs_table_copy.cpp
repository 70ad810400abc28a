/*
 * Loads a whole vector table into parallel arrays for exact scans, charging its memory to a shared
 * budget. The fixed cost of all rows is held up front from the meta row's count, and the id
 * characters are added row by row as they are read. Giving up at any point returns none and drops
 * the local hold, which hands the bytes back.
 */
#include "rag/store/docs_table_copy.hpp"

#include "rag/vector/cosine.hpp"

namespace razuvod::rag {

Result<std::optional<DocsTableCopy>> read_docs_table_copy(sqlite::Connection& connection,
                                                          const DocsMeta& meta, std::int32_t dim,
                                                          MemoryBudget& budget) {
    if (meta.table_id.empty() || meta.rows < 0) {
        return std::nullopt;
    }
    const auto width = static_cast<std::size_t>(dim);
    // The fixed cost of a row is its floats, its squared norm and two string objects. With 256
    // dimensions and 32-byte strings that is 1024 + 4 + 64 = 1092 bytes, so a 256 MiB budget
    // admits at most 245820 rows.
    const std::size_t row_bytes = width * sizeof(float) + sizeof(float) + 2 * sizeof(std::string);
    // The meta row's count sizes the copy before anything is allocated; the file may come from
    // elsewhere, so a count past the budget is never multiplied out.
    const auto rows = static_cast<std::uint64_t>(meta.rows);
    if (rows > budget.limit() / row_bytes) {
        return std::nullopt;
    }
    std::optional<MemoryHold> hold = budget.try_hold(static_cast<std::size_t>(rows) * row_bytes);
    if (!hold) {
        return std::nullopt;
    }
    DocsTableCopy copy;
    copy.meta = meta;
    copy.dim = width;
    copy.chunk_ids.reserve(rows);
    copy.doc_ids.reserve(rows);
    copy.vectors.reserve(rows * width);
    copy.squared_norms.reserve(rows);
    sqlite::Statement statement = RZ_TRY(connection.prepare("SELECT id, doc_id, vector FROM docs"));
    while (RZ_TRY(statement.step())) {
        // A row beyond the count would outgrow both the reserved arrays and the bytes held for
        // them.
        if (copy.size() == rows) {
            return std::nullopt;
        }
        std::string chunk_id = RZ_TRY(statement.text_at(0));
        std::string doc_id = RZ_TRY(statement.text_at(1));
        // The string objects are already paid for; this adds their characters, whose length is
        // known only now.
        if (!hold->grow(chunk_id.size() + doc_id.size())) {
            return std::nullopt;
        }
        copy.vectors.resize(copy.vectors.size() + width);
        const std::span<float> vector(copy.vectors.data() + copy.vectors.size() - width, width);
        // The id is still needed here to name a bad row, so it is moved into the copy only
        // afterwards.
        RZ_TRY(read_vector_bytes(RZ_TRY(statement.blob_view_at(2)), chunk_id, vector));
        copy.squared_norms.push_back(squared_norm(vector));
        copy.doc_ids.push_back(std::move(doc_id));
        copy.chunk_ids.push_back(std::move(chunk_id));
    }
    // From here the bytes stay taken for as long as the copy lives.
    copy.hold = std::move(*hold);
    return copy;
}

}  // namespace razuvod::rag
