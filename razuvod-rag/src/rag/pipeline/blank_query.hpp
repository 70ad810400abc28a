#pragma once

#include <string_view>

namespace razuvod::rag {

// True for a query of Unicode white space only (U+3000 included), the empty one too: such a
// query is never embedded.
bool is_blank_query(std::string_view query);

}  // namespace razuvod::rag
