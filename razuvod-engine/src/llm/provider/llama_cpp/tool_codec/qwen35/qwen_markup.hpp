#pragma once

#include <optional>
#include <string_view>

#include "json/tree_fwd.hpp"
#include "llm/tool_calling.hpp"

// Pieces of the Qwen 3.5 call markup shared by the parser of finished answers and the stream
// snapshots.
namespace razuvod::engine::llm::qwen35 {

inline constexpr std::string_view CALL_OPEN = "<tool_call>";
inline constexpr std::string_view CALL_CLOSE = "</tool_call>";
inline constexpr std::string_view FUNCTION_OPEN = "<function=";
inline constexpr std::string_view FUNCTION_CLOSE = "</function>";
inline constexpr std::string_view PARAMETER_OPEN = "<parameter=";
inline constexpr std::string_view PARAMETER_CLOSE = "</parameter>";

// The first definition with exactly this name, or null.
const ToolDefinition* find_definition(const ToolConfig& config, std::string_view name);
// A parameter name as written between "<parameter=" and ">": trimmed, and without one pair of
// matching single or double quotes around it.
std::string_view parameter_name(std::string_view written);
// The schema of the named property; null when the tool's "properties" is not a non-empty object
// or does not hold the name.
const json::Tree* property_schema(const ToolDefinition& definition, std::string_view name);

// A parameter value found after the ">" of its opening tag.
struct DelimitedValue {
    // Without one line break (LF or CR LF) after the tag and one before the closing marker.
    std::string_view text;
    // The offset just past "</parameter>", from the start of the searched text.
    std::size_t end;
};
// Nothing when the closing marker is not in `after_tag`.
std::optional<DelimitedValue> delimit_value(std::string_view after_tag);

}  // namespace razuvod::engine::llm::qwen35
