/*
 * Builds the GBNF grammar that holds the model to the Qwen 3.5 call format. qwen_grammar first
 * checks the parameters of the configuration, then lets append_tool_rules write the rules of each
 * selected tool, with value_rule_body choosing what each argument may contain. The result joins
 * the shared head, the tool-call rule, the tool rules and the fixed rules. The check must come
 * first, because the rule builders rely on it for usable names and non-empty enums.
 */
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_grammar.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/native_grammar.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_value.hpp"
#include "utf8/white_space.hpp"
#include "llm/tool_calling_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::qwen35 {
namespace {

constexpr std::string_view FIXED_RULES =
    R"(qwen-raw ::= ([^<] | "<" [^/] | "</" [^p] | "</p" [^a] | "</pa" [^r] | "</par" [^a] | "</para" [^m] | "</param" [^e] | "</parame" [^t] | "</paramet" [^e] | "</paramete" [^r] | "</parameter" [^>])*
json-value ::= json-object | json-array | json-string | json-number | json-boolean | "null"
json-object ::= "{" space (json-member ("," space json-member)*)? "}"
json-member ::= json-string space ":" space json-value
json-array ::= "[" space (json-value ("," space json-value)*)? "]"
json-string ::= "\"" json-char* "\""
json-char ::= [^"\\] | "\\" (["\\/bfnrt] | "u" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F])
json-integer ::= "-"? ("0" | [1-9] [0-9]*)
json-number ::= json-integer ("." [0-9]+)? ([eE] [+-]? [0-9]+)?
json-boolean ::= "true" | "false")";

// properties_of returns a reference, so its empty case needs an object that outlives the call.
const json::Tree EMPTY_OBJECT = json::Tree::object();

// The members of the schema's "properties" object, in key order (an empty object when there is
// none).
const json::Tree& properties_of(const ToolDefinition& definition) {
    const json::Tree& schema = definition.input_schema.tree();
    const auto properties = schema.find("properties");
    return properties != schema.end() && properties->is_object() ? *properties : EMPTY_OBJECT;
}

bool is_readable_parameter_name(std::string_view name) {
    return !name.empty() && utf8::trim_white_space(name).size() == name.size() &&
           name.find_first_of("\n\r>") == std::string_view::npos;
}

// An enum without values, unless a constant takes its place, would be a rule that matches
// nothing, which llama.cpp refuses when it builds the sampler.
bool has_empty_enum(const json::Tree& property) {
    // A const is looked for first because value_rule_body prefers it and then never reads the
    // enum.
    if (!property.is_object() || property.find("const") != property.end()) {
        return false;
    }
    const auto values = property.find("enum");
    return values != property.end() && values->is_array() && values->empty();
}

Result<void> check_parameters(const ToolConfig& config) {
    // Covers every definition, even when the choice names a single tool, so a bad parameter in a
    // tool that is not selected is refused too.
    for (const ToolDefinition& definition : config.definitions()) {
        for (const auto& [name, property] : properties_of(definition).items()) {
            if (!is_readable_parameter_name(name)) {
                return fail(ToolCallingError::invalid_configuration(
                    "Qwen3.5 parameter names cannot be empty, padded, multiline, or contain `>`"));
            }
            if (has_empty_enum(property)) {
                return fail(ToolCallingError::invalid_configuration(
                    fmt::format("Qwen3.5 parameter `{}` of tool `{}` has an empty enum", name,
                                definition.name.str())));
            }
        }
    }
    return {};
}

std::string type_rule(std::string_view type) {
    if (type == "number") {
        return "json-number";
    }
    if (type == "integer") {
        return "json-integer";
    }
    if (type == "boolean") {
        return "json-boolean";
    }
    if (type == "object") {
        return "json-object";
    }
    if (type == "array") {
        return "json-array";
    }
    if (type == "null") {
        // The inner quotes belong to the rule: this is a GBNF literal, not the name of a rule.
        return R"("null")";
    }
    // "string" ends up here along with unknown names, since string arguments are written as raw
    // text without JSON quotes.
    return "qwen-raw";
}

// The narrowest constraint wins: const, then enum, then type. The type ["integer","null"] gives
// json-integer | "null", while a property without a usable type falls back to raw text.
std::string value_rule_body(const json::Tree& property) {
    if (!property.is_object()) {
        return "qwen-raw";
    }
    if (const auto constant = property.find("const"); constant != property.end()) {
        return gbnf_literal(parameter_literal(*constant));
    }
    std::vector<std::string> alternatives;
    if (const auto values = property.find("enum"); values != property.end() && values->is_array()) {
        for (const json::Tree& value : *values) {
            alternatives.push_back(gbnf_literal(parameter_literal(value)));
        }
        // check_parameters has refused empty arrays, so at least one alternative is joined here.
        return fmt::format("{}", fmt::join(alternatives, " | "));
    }
    if (const auto type = property.find("type"); type != property.end()) {
        if (type->is_string()) {
            alternatives.push_back(type_rule(type->get_ref<const std::string&>()));
        } else if (type->is_array()) {
            for (const json::Tree& name : *type) {
                if (name.is_string()) {
                    alternatives.push_back(type_rule(name.get_ref<const std::string&>()));
                }
            }
        }
    }
    if (alternatives.empty()) {
        return "qwen-raw";
    }
    return fmt::format("{}", fmt::join(alternatives, " | "));
}

bool is_required(const json::Tree& schema, std::string_view key) {
    const auto required = schema.find("required");
    return required != schema.end() && required->is_array() &&
           std::find(required->begin(), required->end(), json::Tree(key)) != required->end();
}

// The tool rule, then each property's argument and value rules.
void append_tool_rules(std::string& gbnf, const ToolDefinition& definition,
                       const std::string& rule) {
    // Required arguments go straight into the body in key order, and optional ones are collected
    // for a group after them. With an optional limit and a required path, tool-0 reads the
    // function tag, then tool-0-arg-1 for path, then a group holding tool-0-arg-0 for limit, then
    // the closing tag.
    std::string body =
        gbnf_literal(fmt::format("<function={}>\n", definition.name.str())) + " space";
    std::vector<std::string> optional;
    std::string argument_rules;
    std::size_t position = 0;
    for (const auto& [key, property] : properties_of(definition).items()) {
        // Rules are numbered rather than named after the key, which may hold characters that a
        // GBNF rule name cannot.
        const std::string argument = fmt::format("{}-arg-{}", rule, position++);
        const std::string value = fmt::format("{}-value", argument);
        if (is_required(definition.input_schema.tree(), key)) {
            body += fmt::format(" {} space", argument);
        } else {
            optional.push_back(argument);
        }
        // The line feeds next to the tags belong to the markup, not to the value, so they are
        // literals outside the value rule.
        argument_rules += fmt::format("\n{} ::= {} {} {}", argument,
                                      gbnf_literal(fmt::format("<parameter={}>\n", key)), value,
                                      gbnf_literal("\n</parameter>\n"));
        argument_rules += fmt::format("\n{} ::= {}", value, value_rule_body(property));
    }
    if (!optional.empty()) {
        // The doubled braces are fmt's escape for single ones: two optional arguments give the
        // repetition {0,2}, so the group may be left out or its arguments come in any order.
        body +=
            fmt::format(" (space ({})){{0,{}}} space", fmt::join(optional, " | "), optional.size());
    }
    body += " " + gbnf_literal("</function>\n");
    gbnf += fmt::format("\n{} ::= {}", rule, body);
    gbnf += argument_rules;
}

}  // namespace

// Quotes text as a GBNF literal. Quotes, backslashes, line feeds, carriage returns and tabs get a
// backslash form, other control characters a hexadecimal one, and the rest is copied as UTF-8.
std::string gbnf_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, at, utf8::IllFormed::MaximalSubpart);
        at += c.length;
        switch (c.value) {
            case U'\\':
                out += R"(\\)";
                break;
            case U'"':
                out += R"(\")";
                break;
            case U'\n':
                out += R"(\n)";
                break;
            case U'\r':
                out += R"(\r)";
                break;
            case U'\t':
                out += R"(\t)";
                break;
            default:
                if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) {
                    // Two digits are enough, as the highest value that gets here is 0x9F; U+0085
                    // becomes \x85.
                    out += fmt::format("\\x{:02X}", static_cast<std::uint32_t>(c.value));
                } else {
                    utf8::append(out, c.value);
                }
        }
    }
    return out + "\"";
}

Result<ToolGrammar> qwen_grammar(const ToolConfig& config) {
    RZ_TRY(check_parameters(config));
    std::vector<std::string> alternatives;
    std::string tool_rules;
    for (const ToolDefinition* definition : selected_tools(config)) {
        // The size is read before the push, so the rules are called tool-0, tool-1 and so on, and
        // back() below is the name just added.
        alternatives.push_back(fmt::format("tool-{}", alternatives.size()));
        append_tool_rules(tool_rules, *definition, alternatives.back());
    }
    const std::string alts = fmt::format("{}", fmt::join(alternatives, " | "));
    const std::string open = gbnf_literal("<tool_call>\n");
    const std::string close = gbnf_literal("</tool_call>");
    std::string gbnf(GRAMMAR_HEAD);
    // One call is mandatory and more may follow, each choosing its tool anew.
    gbnf +=
        fmt::format("tool-call ::= {} space ({}) space {} (space {} space ({}) space {})* space",
                    open, alts, close, open, alts, close);
    gbnf += tool_rules;
    // FIXED_RULES does not begin with a line feed, so without this one its first rule would run
    // into the last tool rule.
    gbnf += '\n';
    gbnf += FIXED_RULES;
    return ToolGrammar{std::move(gbnf), {R"(<tool_call>\s*)"}, binds_lazily(config.choice())};
}

}  // namespace razuvod::engine::llm::qwen35
