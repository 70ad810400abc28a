/*
 * Converts argument values between JSON and the text placed in the markup. The property's schema
 * decides how a value is decoded, while rendering goes by the value's own type.
 */
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_value.hpp"

#include <algorithm>

#include "error_stack/intake.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/protocol_markers.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm::qwen35 {
namespace {

bool is_string_typed(const json::Tree& property) {
    if (!property.is_object()) {
        return false;
    }
    const auto type = property.find("type");
    if (type == property.end()) {
        return false;
    }
    // A type list counts as string when it includes "string": with ["string", "null"] the text
    // `null` is decoded as a string, not as JSON null.
    if (type->is_array()) {
        return std::find(type->begin(), type->end(), json::Tree("string")) != type->end();
    }
    return *type == "string";
}

}  // namespace

std::string serialize_protocol_json(const json::Tree& value) {
    const std::string compact = json::to_compact_text(value);
    std::string out;
    out.reserve(compact.size());
    for (const char c : compact) {
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else {
            out += c;
        }
    }
    return out;
}

std::string parameter_literal(const json::Tree& value) {
    return value.is_string() ? value.get<std::string>() : json::to_compact_text(value);
}

Result<std::string> history_value_text(const json::Tree& value) {
    std::string text =
        value.is_string() ? value.get<std::string>() : serialize_protocol_json(value);
    // Raw strings are not escaped, so one holding a marker would read as markup; it is refused
    // instead.
    if (contains_any(text, QWEN35_MARKERS)) {
        return fail(qwen_error("a history value contains a reserved protocol marker"));
    }
    return text;
}

Result<json::Tree> decode_parameter_value(std::string_view text, const json::Tree& property) {
    // The text `5` becomes the string "5" for a string property and the number 5 for an integer
    // one. Strings keep their surrounding white space.
    if (is_string_typed(property)) {
        return json::string_value(text);
    }
    return change_context(to_error_stack(json::parse(utf8::trim_white_space(text))), [] {
        return qwen_error("parameter value does not match its JSON type");
    });
}

}  // namespace razuvod::engine::llm::qwen35
