/*
 * Parses a finished answer strictly into tool calls. The shared native-answer parser gets the
 * opening marker and a callback that takes one call block off the front of the remaining text;
 * inside a block, parameters are taken off one by one in the same way. The view `rest` is passed
 * by reference through these levels, and on success each one leaves it just past what it read. The
 * first mismatch ends the parse with an error.
 */
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_parser.hpp"

#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/native_answer.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_markup.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_value.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm::qwen35 {
namespace {

// Reads one "<parameter=…>…</parameter>" at the start of `rest` into `arguments` and steps
// `rest` past it.
Result<void> parse_parameter(std::string_view& rest, const ToolDefinition& definition,
                             json::Tree& arguments) {
    // Dropped without a check: the caller has already matched the opener.
    rest.remove_prefix(PARAMETER_OPEN.size());
    const std::size_t tag_end = rest.find('>');
    if (tag_end == std::string_view::npos) {
        return fail(qwen_error("parameter name is incomplete"));
    }
    const std::string_view name = parameter_name(rest.substr(0, tag_end));
    if (name.empty()) {
        return fail(qwen_error("parameter name is invalid"));
    }
    const json::Tree* property = property_schema(definition, name);
    if (property == nullptr) {
        return fail(qwen_error("function contains an unknown parameter"));
    }
    if (arguments.contains(name)) {
        return fail(qwen_error("function contains a duplicate parameter"));
    }
    const auto value = delimit_value(rest.substr(tag_end + 1));
    if (!value) {
        return fail(qwen_error("parameter has no closing marker"));
    }
    arguments[std::string(name)] = RZ_TRY(decode_parameter_value(value->text, *property));
    rest.remove_prefix(tag_end + 1 + value->end);
    return {};
}

// Reads one call block at the start of `rest` and steps `rest` past "</tool_call>".
Result<ToolCall> parse_qwen_call(const ToolCodec& codec, std::string_view& rest,
                                 const ToolConfig& config) {
    if (!rest.starts_with(CALL_OPEN)) {
        return fail(qwen_error("expected another Qwen3.5 tool call block"));
    }
    rest = utf8::trim_leading_white_space(rest.substr(CALL_OPEN.size()));
    if (!rest.starts_with(FUNCTION_OPEN)) {
        return fail(qwen_error("tool call has no function opener"));
    }
    rest.remove_prefix(FUNCTION_OPEN.size());
    const std::size_t header_end = rest.find('>');
    if (header_end == std::string_view::npos) {
        return fail(qwen_error("tool call has an incomplete function name"));
    }
    const ToolName name =
        RZ_TRY(change_context(ToolName::copy_of(utf8::trim_white_space(rest.substr(0, header_end))),
                              [] { return qwen_error("tool call has an invalid function name"); }));
    // Looked up before the parameters are read, because the definition's schema decides which
    // names are known and how their values are decoded.
    const ToolDefinition* definition = find_definition(config, name.str());
    if (definition == nullptr) {
        return fail(qwen_error("the response selected an unavailable tool"));
    }
    rest.remove_prefix(header_end + 1);
    json::Tree arguments = json::Tree::object();
    while (true) {
        // Each pass takes one parameter, stops at the function's end or fails, so the loop cannot
        // stall. White space between parameters is skipped; other text there is refused.
        rest = utf8::trim_leading_white_space(rest);
        // Both "</function>" and "<parameter=" are eleven bytes long.
        if (rest.size() < FUNCTION_CLOSE.size()) {
            return fail(qwen_error("function contains malformed parameter markup"));
        }
        if (rest.starts_with(FUNCTION_CLOSE)) {
            break;
        }
        if (!rest.starts_with(PARAMETER_OPEN)) {
            return fail(qwen_error("function contains malformed parameter markup"));
        }
        RZ_TRY(parse_parameter(rest, *definition, arguments));
    }
    rest = utf8::trim_leading_white_space(rest.substr(FUNCTION_CLOSE.size()));
    // After "</function>" just white space may come before the closing marker, so a second
    // function in the same block is refused.
    if (!rest.starts_with(CALL_CLOSE)) {
        return fail(qwen_error("tool call has no closing marker"));
    }
    rest.remove_prefix(CALL_CLOSE.size());
    return new_tool_call(codec, config, name.str(), JsonValue(std::move(arguments)));
}

}  // namespace

Result<std::vector<AssistantContent>> parse_qwen_answer(const ToolCodec& codec,
                                                        std::string_view text,
                                                        const ToolConfig& config) {
    // The callback returns one call and advances `rest`, which is how the shared parser can go on
    // to a following block.
    return parse_native_answer(codec, text, config, CALL_OPEN, [&](std::string_view& rest) {
        return parse_qwen_call(codec, rest, config);
    });
}

}  // namespace razuvod::engine::llm::qwen35
