/*
 * Cuts names and values out of Qwen 3.5 call markup and looks the names up in the tool
 * configuration. A tool name leads to its definition, a parameter name to the property schema
 * inside that definition, which then decides how the delimited value is read. Text results are
 * views into the caller's buffer, so that buffer must outlive them.
 */
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_markup.hpp"

#include "json/tree.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm::qwen35 {
namespace {

void remove_leading_line_break(std::string_view& text) {
    if (text.starts_with("\r\n")) {
        text.remove_prefix(2);
    } else if (text.starts_with('\n')) {
        text.remove_prefix(1);
    }
}

void remove_trailing_line_break(std::string_view& text) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
}

}  // namespace

const ToolDefinition* find_definition(const ToolConfig& config, std::string_view name) {
    for (const ToolDefinition& definition : config.definitions()) {
        if (definition.name.str() == name) {
            return &definition;
        }
    }
    return nullptr;
}

std::string_view parameter_name(std::string_view written) {
    std::string_view name = utf8::trim_white_space(written);
    // The size check keeps a lone quote from counting as its own pair: `"city"` becomes `city`,
    // while a single `"` stays as it is.
    if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') &&
        name.back() == name.front()) {
        name = name.substr(1, name.size() - 2);
    }
    return name;
}

const json::Tree* property_schema(const ToolDefinition& definition, std::string_view name) {
    const json::Tree& schema = definition.input_schema.tree();
    const auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object()) {
        return nullptr;
    }
    const auto property = properties->find(name);
    return property == properties->end() ? nullptr : &*property;
}

std::optional<DelimitedValue> delimit_value(std::string_view after_tag) {
    const std::size_t close = after_tag.find(PARAMETER_CLOSE);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view text = after_tag.substr(0, close);
    remove_leading_line_break(text);
    remove_trailing_line_break(text);
    return DelimitedValue{text, close + PARAMETER_CLOSE.size()};
}

}  // namespace razuvod::engine::llm::qwen35
