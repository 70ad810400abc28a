/*
 * Builds an item from the current row of a statement and produces the JSON text for its reference
 * and provenance. Columns are taken by position, so a query must select item_id, doc_id,
 * source_id, text, reference, provenance and modality in exactly this order.
 */
#include "rag/metadata/item_row.hpp"

#include <string_view>
#include <utility>

#include "error_stack/intake.hpp"
#include "json/reader.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "sqlite/sqlite_error.hpp"

namespace razuvod::rag {
namespace {

constexpr int REFERENCE_COLUMN = 4;
constexpr int PROVENANCE_COLUMN = 5;

// Text that is not JSON and JSON that does not fit T both end as one conversion failure naming the
// column.
template <class T>
Result<T> read_json_column(const sqlite::Statement& row, int column) {
    const std::string_view text = RZ_TRY(row.text_view_at(column));
    json::ReadResult<json::Tree> tree = json::parse(text);
    // Carries a parse error over into the value's result, so that the single check below covers
    // both steps.
    json::ReadResult<T> value = tree
                                    ? json::read_value<T>(*tree)
                                    : json::ReadResult<T>(std::unexpected(std::move(tree.error())));
    if (!value) {
        return fail(sqlite::SqliteError::conversion_failure(
            column, std::string(row.column_type_name(column)), value.error().to_string()));
    }
    return std::move(*value);
}

template <class T>
std::string json_text(const T& value) {
    std::string out;
    json::Writer writer(out);
    json::write_value(writer, value);
    return out;
}

}  // namespace

// Column by column into a built item: an early return never leaves half-built members behind.
Result<IndexedItem> read_item_row(const sqlite::Statement& row) {
    IndexedItem item;
    item.item_id = RZ_TRY(row.text_at(0));
    item.doc_id = RZ_TRY(row.text_at(1));
    // A null source_id is skipped and the member keeps its initial value.
    if (!row.is_null(2)) {
        item.source_id = RZ_TRY(row.int64_at(2));
    }
    item.text = RZ_TRY(row.text_at(3));
    item.reference = RZ_TRY(read_json_column<ReferencePointer>(row, REFERENCE_COLUMN));
    item.provenance =
        RZ_TRY(read_json_column<std::vector<ReferencePointer>>(row, PROVENANCE_COLUMN));
    const std::string_view modality = RZ_TRY(row.text_view_at(6));
    // An unknown modality is read as Text and does not fail the row, unlike a bad JSON column.
    item.modality = indexed_modality_from_str(modality).value_or(IndexedModality::Text);
    return item;
}

std::string reference_json(const IndexedItem& item) {
    return json_text(item.reference);
}

std::string provenance_json(const IndexedItem& item) {
    return json_text(item.provenance);
}

}  // namespace razuvod::rag
