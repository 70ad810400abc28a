#include "rag/pipeline/blank_query.hpp"

#include "utf8/white_space.hpp"

namespace razuvod::rag {

bool is_blank_query(std::string_view query) {
    return utf8::trim_white_space(query).empty();
}

}  // namespace razuvod::rag
