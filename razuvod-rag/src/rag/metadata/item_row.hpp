#pragma once

#include <string>

#include "error_stack/result.hpp"
#include "rag/types/indexed_item.hpp"
#include "sqlite/statement.hpp"

namespace razuvod::rag {

// The columns of a rag_items row in table order, as every read selects them.
inline constexpr const char* ITEM_COLUMNS =
    "item_id, doc_id, source_id, text, reference_json, provenance_json, modality";

// The item of the statement's current row (columns as ITEM_COLUMNS). A reference or provenance
// that is not JSON of its form is a conversion error naming column 4 or 5; a modality this
// program does not know reads as text.
Result<IndexedItem> read_item_row(const sqlite::Statement& row);

// The JSON texts an item's reference and provenance are stored as.
std::string reference_json(const IndexedItem& item);
std::string provenance_json(const IndexedItem& item);

}  // namespace razuvod::rag
