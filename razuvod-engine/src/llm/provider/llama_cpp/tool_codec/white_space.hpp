#pragma once

#include <string_view>

// Unicode White_Space trimming of UTF-8 texts, for the native tool formats' parsers.
namespace razuvod::engine::llm {

std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);

}  // namespace razuvod::engine::llm
