#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/tree_fwd.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"

// The Gemma 4 value syntax: JSON-like, without blanks, strings between control-token
// delimiters instead of quotes, object keys bare and in ascending byte order.
namespace razuvod::engine::llm::gemma4 {

inline constexpr std::string_view FORMAT_NAME = "Gemma4 native";
// <|"|>
inline constexpr std::string_view STRING_DELIMITER = "<|\"|>";

inline ToolCodecError gemma_error(std::string_view reason) {
    return ToolCodecError(FORMAT_NAME, reason);
}

// Whether the text holds "<|" or "|>", which only control tokens may.
bool holds_control_token_sequence(std::string_view text);
// The text between two string delimiters; refused when it holds a delimiter, "<|" or "|>".
Result<std::string> render_gemma_string(std::string_view text);
Result<std::string> render_gemma_value(const json::Tree& value);
// Refused unless the value is a JSON object.
Result<std::string> render_gemma_object(const json::Tree& value);
using GemmaRenderer = Result<std::string> (*)(const json::Tree&);
// "[" + each item through `render`, joined by "," + "]".
Result<std::string> render_gemma_items(const json::Tree& array, GemmaRenderer render);
// "{" + each member, in key order, as key ":" and the value through `render`, joined by "," +
// "}"; every key must be valid.
Result<std::string> render_gemma_members(const json::Tree& object, GemmaRenderer render);
// A key must be non-empty, free of surrounding white space, of "<|" and "|>", of control
// characters and of , : [ ] { }.
Result<void> validate_gemma_key(std::string_view key);

}  // namespace razuvod::engine::llm::gemma4
