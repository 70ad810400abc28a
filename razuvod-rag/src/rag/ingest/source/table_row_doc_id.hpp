#pragma once

#include <string_view>

namespace razuvod::rag::ingest {

// Whether `id` names a DOCX table row: it ends in "::table:{digits}::row:{digits}".
bool is_table_row_doc_id(std::string_view id);

}  // namespace razuvod::rag::ingest
