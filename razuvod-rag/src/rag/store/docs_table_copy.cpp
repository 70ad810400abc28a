#include "rag/store/docs_table_copy.hpp"

#include <algorithm>

#include "rag/vector/cosine.hpp"

namespace razuvod::rag {

Result<DocsTableCopy> read_docs_table_copy(sqlite::Connection& connection, const DocsMeta& meta,
                                           std::int32_t dim) {
    DocsTableCopy copy;
    copy.meta = meta;
    copy.dim = static_cast<std::size_t>(dim);
    // The meta row's count only reserves; the rows read decide the size.
    const auto expected = static_cast<std::size_t>(std::clamp<std::int64_t>(meta.rows, 0, 1 << 20));
    copy.chunk_ids.reserve(expected);
    copy.doc_ids.reserve(expected);
    copy.vectors.reserve(expected * copy.dim);
    copy.squared_norms.reserve(expected);
    sqlite::Statement statement = RZ_TRY(connection.prepare("SELECT id, doc_id, vector FROM docs"));
    while (RZ_TRY(statement.step())) {
        std::string chunk_id = RZ_TRY(statement.text_at(0));
        copy.vectors.resize(copy.vectors.size() + copy.dim);
        const std::span<float> vector(copy.vectors.data() + copy.vectors.size() - copy.dim,
                                      copy.dim);
        RZ_TRY(read_vector_bytes(RZ_TRY(statement.blob_view_at(2)), chunk_id, vector));
        copy.squared_norms.push_back(squared_norm(vector));
        copy.doc_ids.push_back(RZ_TRY(statement.text_at(1)));
        copy.chunk_ids.push_back(std::move(chunk_id));
    }
    return copy;
}

}  // namespace razuvod::rag
