/*
 * Converts the tool-calling types to and from JSON. Reading goes from text to a tree, then through
 * a record form into a plain wire struct, and from there through the factories of the checked
 * types, whose failures `checked` turns into reader errors. Writing needs no checks and fills the
 * same wire structs from finished values. The two text templates at the end wrap these steps and
 * turn reader errors into error stacks.
 */
#include <algorithm>

#include "error_stack/intake.hpp"
#include "json/reader.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"
#include "llm/tool_calling.hpp"
#include "llm/tool_calling_error.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm {
namespace {

// Both limits count bytes, not characters: 1366 characters of three bytes make 4098 and exceed the
// description limit.
constexpr std::size_t MAX_DESCRIPTION_BYTES = 4096;
constexpr std::size_t MAX_SCHEMA_BYTES = 262'144;

// The records as they are read, before the checks of the tool-calling types.
struct WireDefinition {
    // A plain string, because a ToolName can be obtained only through its checks, which run after
    // the whole record has been read.
    std::string name;
    std::string description;
    JsonValue input_schema;
};

// Its members are finished types, so each definition has passed its own checks by the time
// ToolConfig::create compares them with one another and with the choice.
struct WireConfig {
    std::vector<ToolDefinition> definitions;
    ToolChoice choice;
};

struct WireCall {
    std::string id;
    std::string name;
    JsonValue arguments;
};

struct WireResult {
    std::string call_id;
    std::string name;
    JsonValue content;
    bool is_error = false;
};

// The field order here sets the order of the written members and of the positional array form, so
// reordering fields changes the format.
constexpr auto DEFINITION_FORM = json::record_form<WireDefinition>(
    {.name = "ToolDefinition", .field_keys = json::RenameRule::None},
    json::field("name", &WireDefinition::name),
    json::field("description", &WireDefinition::description),
    json::field("input_schema", &WireDefinition::input_schema));

constexpr auto CONFIG_FORM =
    json::record_form<WireConfig>({.name = "ToolConfig", .field_keys = json::RenameRule::None},
                                  json::field("definitions", &WireConfig::definitions),
                                  json::field("choice", &WireConfig::choice));

constexpr auto CALL_FORM = json::record_form<WireCall>(
    {.name = "ToolCall", .field_keys = json::RenameRule::None}, json::field("id", &WireCall::id),
    json::field("name", &WireCall::name), json::field("arguments", &WireCall::arguments));

constexpr auto RESULT_FORM = json::record_form<WireResult>(
    {.name = "ToolResult", .field_keys = json::RenameRule::None},
    json::field("call_id", &WireResult::call_id), json::field("name", &WireResult::name),
    json::field("content", &WireResult::content), json::field("is_error", &WireResult::is_error));

constexpr std::string_view AUTO = "auto";
constexpr std::string_view NONE = "none";
constexpr std::string_view REQUIRED = "required";
constexpr std::string_view SPECIFIC = "specific";
// Must follow the order of the alternatives in ToolChoice::value, because write_json picks the
// name by variant index: None has index 1 and is written as "none".
constexpr std::string_view CHOICE_NAMES[] = {AUTO, NONE, REQUIRED, SPECIFIC};

// A failed check as a reader error carrying the error's text.
template <class T>
json::ReadResult<T> checked(Result<T> result) {
    // Just the text of the error survives the conversion; its type and the location recorded by
    // the factory are not carried over.
    if (!result) {
        return std::unexpected(
            json::ReadError(json::ReadErrorKind::InvalidValue, result.error().error().to_string()));
    }
    return std::move(*result);
}

// Checks what a ToolDefinition, being a plain record, does not enforce itself. The name needs no
// test, since its type guarantees it, and it can be quoted in each refusal.
Result<void> check_definition(const ToolDefinition& definition) {
    const auto refuse = [&](std::string_view reason) {
        return fail(ToolCallingError::invalid_definition(definition.name.str(), reason));
    };
    // Decoded because white space may take several bytes, as U+3000 does (E3 80 80).
    const std::u32string description =
        utf8::decode(definition.description, utf8::IllFormed::MaximalSubpart);
    // all_of is true for an empty range, so an empty description and a blank one get the same
    // refusal.
    if (std::all_of(description.begin(), description.end(), utf8::is_white_space)) {
        return refuse("description must not be empty");
    }
    if (definition.description.size() > MAX_DESCRIPTION_BYTES) {
        return refuse("description exceeds the maximum length");
    }
    const json::Tree& schema = definition.input_schema.tree();
    if (!schema.is_object()) {
        return refuse("input_schema must be a JSON object");
    }
    // A missing "type" and one with another value are refused alike; a list such as ["object",
    // "null"] does not equal the string and fails too.
    const auto type = schema.find("type");
    if (type == schema.end() || *type != "object") {
        return refuse("input_schema root type must be `object`");
    }
    // Measured on the compact text, so the layout of the incoming JSON does not count towards the
    // limit.
    if (definition.input_schema.compact_text().size() > MAX_SCHEMA_BYTES) {
        return refuse("input_schema exceeds the maximum length");
    }
    return {};
}

// The name has to be valid first, because check_definition takes a built definition and names the
// tool in its errors. A record with a bad name and a blank description thus reports the name.
Result<ToolDefinition> definition_from_wire(WireDefinition wire) {
    ToolDefinition definition{RZ_TRY(ToolName::create(std::move(wire.name))),
                              std::move(wire.description), std::move(wire.input_schema)};
    RZ_TRY(check_definition(definition));
    return definition;
}

// The object test on the arguments comes last, inside ToolCall::create, which can run only once ID
// and name exist.
Result<ToolCall> call_from_wire(WireCall wire) {
    return ToolCall::create(RZ_TRY(ToolCallId::create(std::move(wire.id))),
                            RZ_TRY(ToolName::create(std::move(wire.name))),
                            std::move(wire.arguments));
}

// ToolResult has no factory, so the ID and the name are all that is checked here; `content` may be
// any JSON value. Braces evaluate from left to right, so a bad ID is reported before a bad name.
Result<ToolResult> result_from_wire(WireResult wire) {
    return ToolResult{RZ_TRY(ToolCallId::create(std::move(wire.call_id))),
                      RZ_TRY(ToolName::create(std::move(wire.name))), std::move(wire.content),
                      wire.is_error};
}

// Resolves a choice that carries no data, for both "auto" and {"auto": null}.
json::ReadResult<ToolChoice> unit_choice(std::string_view name) {
    if (name == AUTO) {
        return ToolChoice{ToolChoice::Auto{}};
    }
    if (name == NONE) {
        return ToolChoice{ToolChoice::None{}};
    }
    if (name == REQUIRED) {
        return ToolChoice{ToolChoice::Required{}};
    }
    // A known name that lacks its payload, so it gets a type error instead of being reported as
    // unknown.
    if (name == SPECIFIC) {
        return std::unexpected(json::invalid_type("unit variant", "newtype variant"));
    }
    return std::unexpected(json::unknown_variant(name, CHOICE_NAMES));
}

}  // namespace

void write_json(json::Writer& writer, const ToolCallId& id) {
    writer.string(id.str());
}

void write_json(json::Writer& writer, const ToolName& name) {
    writer.string(name.str());
}

// The initialisers match the members of WireDefinition by position; swapping the name and the
// description would still compile.
void write_json(json::Writer& writer, const ToolDefinition& definition) {
    json::write_record<DEFINITION_FORM>(
        writer, {definition.name.str(), definition.description, definition.input_schema});
}

void write_json(json::Writer& writer, const ToolChoice& choice) {
    // The pointer is null for each choice but Specific, so the other three fall through to the
    // plain string form.
    if (const ToolName* name = choice.specific_name()) {
        writer.begin_object().key(SPECIFIC).string(name->str()).end_object();
        return;
    }
    writer.string(CHOICE_NAMES[choice.value.index()]);
}

void write_json(json::Writer& writer, const ToolConfig& config) {
    json::write_record<CONFIG_FORM>(writer, {config.definitions(), config.choice()});
}

void write_json(json::Writer& writer, const ToolCall& call) {
    json::write_record<CALL_FORM>(writer, {call.id().str(), call.name().str(), call.arguments()});
}

void write_json(json::Writer& writer, const ToolResult& result) {
    json::write_record<RESULT_FORM>(
        writer, {result.call_id.str(), result.name.str(), result.content, result.is_error});
}

// A value that is not a string fails in read_string and returns that error directly; `checked`
// sees only what the factory refuses.
json::ReadResult<ToolCallId> read_json(const json::Tree& value, json::As<ToolCallId>) {
    return checked(ToolCallId::create(RZ_TRY(json::read_string(value))));
}

json::ReadResult<ToolName> read_json(const json::Tree& value, json::As<ToolName>) {
    return checked(ToolName::create(RZ_TRY(json::read_string(value))));
}

json::ReadResult<ToolDefinition> read_json(const json::Tree& value, json::As<ToolDefinition>) {
    return checked(definition_from_wire(RZ_TRY(json::read_record<DEFINITION_FORM>(value))));
}

json::ReadResult<ToolChoice> read_json(const json::Tree& value, json::As<ToolChoice>) {
    if (value.is_string()) {
        return unit_choice(value.get_ref<const std::string&>());
    }
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "enum ToolChoice"));
    }
    // Refuses {} as well as {"auto": null, "none": null}, and guarantees that the first member
    // read below exists.
    if (value.size() != 1) {
        return std::unexpected(json::invalid_length(value.size(), "map with a single key"));
    }
    const auto member = value.items().begin();
    const std::string& variant = member.key();
    const json::Tree& payload = member.value();
    if (variant != SPECIFIC) {
        // The payload is judged before the name: {"other": 1} reports the payload type, while
        // {"other": null} goes on and reports an unknown variant.
        if (!payload.is_null()) {
            return std::unexpected(
                json::invalid_type(json::describe_value(payload), "unit variant"));
        }
        return unit_choice(variant);
    }
    // Reuses the ToolName reader, so the usual name rules apply. Whether such a tool is defined
    // can be told only later, by ToolConfig::create.
    return ToolChoice{ToolChoice::Specific{RZ_TRY(read_json(payload, json::As<ToolName>{}))}};
}

json::ReadResult<ToolConfig> read_json(const json::Tree& value, json::As<ToolConfig>) {
    WireConfig wire = RZ_TRY(json::read_record<CONFIG_FORM>(value));
    return checked(ToolConfig::create(std::move(wire.definitions), std::move(wire.choice)));
}

json::ReadResult<ToolCall> read_json(const json::Tree& value, json::As<ToolCall>) {
    return checked(call_from_wire(RZ_TRY(json::read_record<CALL_FORM>(value))));
}

json::ReadResult<ToolResult> read_json(const json::Tree& value, json::As<ToolResult>) {
    return checked(result_from_wire(RZ_TRY(json::read_record<RESULT_FORM>(value))));
}

template <class T>
std::string to_json_text(const T& value) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, value);
    return text;
}

template <class T>
Result<T> from_json_text(std::string_view text, Location where) {
    json::ReadResult<json::Tree> tree = json::parse(text);
    // The tree's error is moved into a ReadResult<T>, so a syntax error and a failed check leave
    // through the same conversion, both with the caller's location.
    if (!tree) {
        return to_error_stack(json::ReadResult<T>(std::unexpect, std::move(tree).error()), where);
    }
    return to_error_stack(json::read<T>(*tree), where);
}

// The template bodies are visible in this source file alone, so each type used elsewhere must be
// instantiated here; a new tool record without its line would fail at link time.
#define RZ_TOOL_JSON_TEXT(T)                              \
    template std::string to_json_text<T>(const T& value); \
    template Result<T> from_json_text<T>(std::string_view text, Location where);
RZ_TOOL_JSON_TEXT(ToolCallId)
RZ_TOOL_JSON_TEXT(ToolName)
RZ_TOOL_JSON_TEXT(ToolDefinition)
RZ_TOOL_JSON_TEXT(ToolChoice)
RZ_TOOL_JSON_TEXT(ToolConfig)
RZ_TOOL_JSON_TEXT(ToolCall)
RZ_TOOL_JSON_TEXT(ToolResult)
#undef RZ_TOOL_JSON_TEXT

}  // namespace razuvod::engine::llm
