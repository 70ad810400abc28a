#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/tree_fwd.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"

// Values in the Qwen 3.5 markup: a string argument is its raw text, anything else compact JSON.
namespace razuvod::engine::llm::qwen35 {

inline constexpr std::string_view FORMAT_NAME = "Qwen3.5 native";

inline ToolCodecError qwen_error(std::string_view reason) {
    return ToolCodecError(FORMAT_NAME, reason);
}

// Compact JSON, object members in key order, with every "<" and ">" written as \u003c and
// \u003e: still JSON, and never a protocol marker.
std::string serialize_protocol_json(const json::Tree& value);
// A string as its raw text, anything else as compact JSON (no escaping of "<" and ">").
std::string parameter_literal(const json::Tree& value);
// A string raw, anything else as protocol JSON; refused when it holds a protocol marker.
Result<std::string> history_value_text(const json::Tree& value);
// A string-typed property takes the text as it is; any other reads it, trimmed, as one JSON
// value of any kind.
Result<json::Tree> decode_parameter_value(std::string_view text, const json::Tree& property);

}  // namespace razuvod::engine::llm::qwen35
