#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/docs_table.hpp"
#include "rag/store/memory_budget.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag {

// Every row of a vector table held in memory, with the table's state it was read at: the exact
// scan reads it in place of the file while the table is the same one (its id) with the same
// write generation and row count.
struct DocsTableCopy {
    DocsMeta meta;
    std::size_t dim = 0;
    std::vector<std::string> chunk_ids;
    std::vector<std::string> doc_ids;
    std::vector<float> vectors;        // row r at r × dim
    std::vector<float> squared_norms;  // of each row, for the cosine
    MemoryHold hold;                   // the bytes above, taken from a budget

    std::size_t size() const { return chunk_ids.size(); }
    std::span<const float> vector(std::size_t row) const {
        return std::span(vectors).subspan(row * dim, dim);
    }
    bool describes(const DocsMeta& table) const { return meta.same_state(table); }
};

// Reads every row, within the caller's read transaction in which `meta` was read, holding its
// bytes from `budget`. None when the copy does not fit what is left of the budget, when the
// table has no id, or when it holds more rows than its meta row says: the caller then reads the
// file. A stored vector of another length than `dim` fails as read_vector_bytes does.
Result<std::optional<DocsTableCopy>> read_docs_table_copy(sqlite::Connection& connection,
                                                          const DocsMeta& meta, std::int32_t dim,
                                                          MemoryBudget& budget);

}  // namespace razuvod::rag
