#pragma once

#include <string_view>

namespace razuvod::rag {

// The text without Unicode white space at either end; ill-formed bytes count as text.
std::string_view trim_white_space(std::string_view text);

inline bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

}  // namespace razuvod::rag
