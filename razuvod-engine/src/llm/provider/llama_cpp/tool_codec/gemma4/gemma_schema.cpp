/*
 * Writes a JSON schema in the Gemma 4 value syntax and leaves out the members that have no
 * renderer. render_gemma_schema_object walks one schema object and asks member_renderer how to
 * write each member. Nested schemas under properties and items come back to it through
 * render_gemma_nested_schema, so the recursion follows the nesting of the schema. The functions
 * share no state, and the first key or value that fails ends the whole rendering.
 */
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_schema.hpp"

#include <algorithm>
#include <cctype>

#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value.hpp"

namespace razuvod::engine::llm::gemma4 {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold for bytes above 0x7F.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_type_name(const json::Tree& value, std::string_view name) {
    return value.is_string() &&
           equals_ignoring_ascii_case(value.get_ref<const std::string&>(), name);
}

// Null, false, "", [] and {} are empty; numbers and true are not.
bool is_non_empty(const json::Tree& value) {
    if (value.is_null()) {
        return false;
    }
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        return !value.empty();
    }
    return true;
}

// How a kept member of a schema object is rendered; null when the member is dropped.
GemmaRenderer member_renderer(const json::Tree& schema, std::string_view key,
                              const json::Tree& value, bool top_level) {
    // The top level counts as an object whatever its type says, so its properties and required
    // list are kept even when no type is given.
    const bool object_like = top_level || schema_has_type(schema, "object");
    if (key == "description" && !top_level && is_non_empty(value)) {
        return render_gemma_value;
    }
    // An enum survives only beside a string type: {"type":"integer","enum":[1,2]} loses it.
    if (key == "enum" && !top_level && schema_has_type(schema, "string")) {
        return render_gemma_value;
    }
    if (key == "items" && !top_level && schema_has_type(schema, "array") && is_non_empty(value)) {
        return render_gemma_nested_schema;
    }
    if (key == "nullable" && !top_level && value.is_boolean() && value.get<bool>()) {
        return render_gemma_value;
    }
    if (key == "properties" && object_like) {
        return render_gemma_schema_properties;
    }
    if (key == "required" && object_like && is_non_empty(value)) {
        return render_gemma_value;
    }
    if (key == "type") {
        return render_gemma_schema_type;
    }
    return nullptr;
}

}  // namespace

bool schema_has_type(const json::Tree& schema, std::string_view name) {
    if (!schema.is_object()) {
        return false;
    }
    const auto type = schema.find("type");
    if (type == schema.end()) {
        return false;
    }
    // A union such as ["string","null"] has both types, so a nullable string still keeps its enum.
    if (type->is_array()) {
        return std::any_of(type->begin(), type->end(),
                           [name](const json::Tree& item) { return is_type_name(item, name); });
    }
    return is_type_name(*type, name);
}

Result<std::string> render_gemma_schema_type(const json::Tree& value) {
    if (value.is_string()) {
        std::string upper = value.get<std::string>();
        std::ranges::transform(upper, upper.begin(), [](char c) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        return render_gemma_string(upper);
    }
    if (value.is_array()) {
        return render_gemma_items(value, render_gemma_schema_type);
    }
    return render_gemma_value(value);
}

Result<std::string> render_gemma_nested_schema(const json::Tree& value) {
    if (value.is_object()) {
        return render_gemma_schema_object(value, false);
    }
    if (value.is_array()) {
        return render_gemma_items(value, render_gemma_nested_schema);
    }
    return render_gemma_value(value);
}

// A nested {"enum":["a"],"title":"T","type":"string"} becomes {enum:[a],type:STRING}, with each
// string between delimiters: title gets no renderer, and type goes through the upper-casing one.
Result<std::string> render_gemma_schema_object(const json::Tree& schema, bool top_level) {
    std::string out = "{";
    for (const auto& [key, value] : schema.items()) {
        const GemmaRenderer render = member_renderer(schema, key, value, top_level);
        if (render == nullptr) {
            continue;
        }
        RZ_TRY(validate_gemma_key(key));
        // Tests what has been written, not the position of the member, so a dropped first member
        // leaves no stray comma.
        if (out.size() > 1) {
            out += ',';
        }
        out += key;
        out += ':';
        out += RZ_TRY(render(value));
    }
    return out + "}";
}

Result<std::string> render_gemma_schema_properties(const json::Tree& value) {
    if (!value.is_object()) {
        return fail(gemma_error("Gemma4 schema properties must be an object"));
    }
    // The keys here are property names, not schema keywords, so none is dropped: a property called
    // title stays, and only its own schema is filtered one level down.
    return render_gemma_members(value, render_gemma_nested_schema);
}

}  // namespace razuvod::engine::llm::gemma4
