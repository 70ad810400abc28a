#pragma once

#include <cstddef>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/ingest/document_budget.hpp"
#include "rag/ingest/pdf_font_info.hpp"

namespace razuvod::rag {

// The most character codes a ToUnicode map may define, counting each code of a range.
inline constexpr std::size_t TO_UNICODE_CODE_LIMIT = 65536;

// The code map of a ToUnicode CMap's program: its bfchar and bfrange sections, each code of one
// or two bytes mapped to the UTF-16BE text its destination gives. A range's destination string
// counts up in its last code unit; an array destination gives one text per code. Codes wider
// than two bytes and destinations that are not strings are passed over, and a section cut off
// by the end of the data keeps what it defined. More than TO_UNICODE_CODE_LIMIT codes fail with
// `RagError::InvalidInput`; texts past the budget's map allowance fail with its error, so a
// range cannot copy a long destination for every one of its codes.
Result<CodeMap> parse_to_unicode_cmap(std::string_view program, DocumentBudget& budget);
// As above with a budget of its own.
Result<CodeMap> parse_to_unicode_cmap(std::string_view program);

}  // namespace razuvod::rag
