/*
 * Recognises table row ids by searching from the end, so a path that itself contains "::table:" or
 * "::row:" does not mislead the match.
 */
#include "rag/ingest/source/table_row_doc_id.hpp"

#include <algorithm>

namespace razuvod::rag::ingest {
namespace {

// The empty check matters because all_of accepts an empty range: "a.docx::table:2::row:" would
// otherwise pass.
bool is_ascii_number(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_table_row_doc_id(std::string_view id) {
    constexpr std::string_view ROW = "::row:";
    constexpr std::string_view TABLE = "::table:";
    const std::size_t row = id.rfind(ROW);
    if (row == std::string_view::npos || !is_ascii_number(id.substr(row + ROW.size()))) {
        return false;
    }
    const std::string_view before = id.substr(0, row);
    const std::size_t table = before.rfind(TABLE);
    return table != std::string_view::npos && is_ascii_number(before.substr(table + TABLE.size()));
}

}  // namespace razuvod::rag::ingest
