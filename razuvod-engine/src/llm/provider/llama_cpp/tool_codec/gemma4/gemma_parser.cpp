/*
 * Turns a finished answer into text and tool-call parts. The shared native parser walks the answer
 * and hands the unread remainder to the call reader, which consumes one call and leaves the
 * remainder just behind it.
 */
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_parser.hpp"

#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_renderer.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value_parser.hpp"
#include "llm/provider/llama_cpp/tool_codec/native_answer.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm::gemma4 {
namespace {

// Reads one call at the start of `rest` and steps `rest` past its closing marker.
Result<ToolCall> parse_gemma_call(const ToolCodec& codec, std::string_view& rest,
                                  const ToolConfig& config) {
    if (!rest.starts_with(CALL_PREFIX)) {
        return fail(gemma_error("expected another Gemma4 tool call"));
    }
    rest.remove_prefix(CALL_PREFIX.size());
    // The name is everything up to the first brace, trimmed: `call:sum {a:1}` gives `sum`.
    const std::size_t open = rest.find('{');
    if (open == std::string_view::npos) {
        return fail(gemma_error("tool call has no argument object"));
    }
    const ToolName name =
        RZ_TRY(change_context(ToolName::copy_of(utf8::trim_white_space(rest.substr(0, open))),
                              [] { return gemma_error("tool call has an invalid tool name"); }));
    // The end of the arguments is found by parsing. A search for the closing marker would stop at
    // the same characters inside a string value.
    GemmaValueParser parser(rest.substr(open));
    json::Tree arguments = RZ_TRY(parser.parse_object());
    parser.skip_white_space();
    // Continues where the parser stopped, so only white space may stand between the arguments and
    // the closing marker.
    rest = parser.rest();
    if (!rest.starts_with(CALL_CLOSE)) {
        return fail(gemma_error("tool call has no valid closing marker"));
    }
    rest.remove_prefix(CALL_CLOSE.size());
    // The name is checked against the configuration last, so a syntax error in the call is
    // reported before an unavailable tool.
    return new_tool_call(codec, config, name.str(), JsonValue(std::move(arguments)));
}

}  // namespace

Result<std::vector<AssistantContent>> parse_gemma_answer(const ToolCodec& codec,
                                                         std::string_view text,
                                                         const ToolConfig& config) {
    return parse_native_answer(codec, text, config, CALL_PREFIX, [&](std::string_view& rest) {
        return parse_gemma_call(codec, rest, config);
    });
}

}  // namespace razuvod::engine::llm::gemma4
