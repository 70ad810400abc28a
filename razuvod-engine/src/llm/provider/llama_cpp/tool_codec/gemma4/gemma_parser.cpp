#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_parser.hpp"

#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_renderer.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value_parser.hpp"
#include "llm/provider/llama_cpp/tool_codec/protocol_markers.hpp"
#include "llm/provider/llama_cpp/tool_codec/white_space.hpp"

namespace razuvod::engine::llm::gemma4 {
namespace {

// Reads one call at the start of `rest` and steps `rest` past its closing marker.
Result<ToolCall> parse_call(const ToolCodec& codec, std::string_view& rest,
                            const ToolConfig& config) {
    if (!rest.starts_with(CALL_PREFIX)) {
        return fail(gemma_error("expected another Gemma4 tool call"));
    }
    rest.remove_prefix(CALL_PREFIX.size());
    const std::size_t open = rest.find('{');
    if (open == std::string_view::npos) {
        return fail(gemma_error("tool call has no argument object"));
    }
    const ToolName name =
        RZ_TRY(change_context(ToolName::copy_of(trim_white_space(rest.substr(0, open))),
                              [] { return gemma_error("tool call has an invalid tool name"); }));
    GemmaValueParser parser(rest.substr(open));
    json::Tree arguments = RZ_TRY(parser.parse_object());
    parser.skip_white_space();
    rest = parser.rest();
    if (!rest.starts_with(CALL_CLOSE)) {
        return fail(gemma_error("tool call has no valid closing marker"));
    }
    rest.remove_prefix(CALL_CLOSE.size());
    return new_tool_call(codec, config, name.str(), JsonValue(std::move(arguments)));
}

}  // namespace

Result<std::vector<AssistantContent>> parse_gemma_answer(const ToolCodec& codec,
                                                         std::string_view text,
                                                         const ToolConfig& config) {
    const std::string_view answer = trim_white_space(text);
    const std::size_t first_call = answer.find(CALL_PREFIX);
    if (first_call == std::string_view::npos) {
        return parse_plain_response(codec, answer, config);
    }
    std::vector<AssistantContent> parts;
    const std::string_view before = trim_white_space(answer.substr(0, first_call));
    if (contains_native_protocol_marker(before)) {
        return fail(gemma_error("malformed protocol marker before a tool call"));
    }
    if (!before.empty()) {
        parts.push_back({AssistantContent::Text{std::string(before)}});
    }
    std::string_view rest = answer.substr(first_call);
    while (!(rest = trim_leading_white_space(rest)).empty()) {
        parts.push_back({AssistantContent::ToolCall{RZ_TRY(parse_call(codec, rest, config))}});
    }
    return parts;
}

}  // namespace razuvod::engine::llm::gemma4
