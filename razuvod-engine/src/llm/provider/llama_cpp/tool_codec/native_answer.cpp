/*
 * Splits a finished answer into optional leading text and the tool calls after it. The format
 * supplies the marker that starts a call and the reader that consumes one; an answer without the
 * marker goes to parse_plain_response.
 */
#include "llm/provider/llama_cpp/tool_codec/native_answer.hpp"

#include "llm/provider/llama_cpp/tool_codec/protocol_markers.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm {

Result<std::vector<AssistantContent>> parse_native_answer(const ToolCodec& codec,
                                                          std::string_view text,
                                                          const ToolConfig& config,
                                                          std::string_view call_start,
                                                          const CallReader& read_call) {
    const std::string_view answer = utf8::trim_white_space(text);
    const std::size_t first_call = answer.find(call_start);
    if (first_call == std::string_view::npos) {
        return parse_plain_response(codec, answer, config);
    }
    std::vector<AssistantContent> parts;
    const std::string_view before = utf8::trim_white_space(answer.substr(0, first_call));
    // The markers of both formats are tested, so a stray closing tag before the first call fails
    // instead of passing as text.
    if (contains_native_protocol_marker(before)) {
        return fail(
            ToolCodecError(codec.format_name(), "malformed protocol marker before a tool call"));
    }
    if (!before.empty()) {
        parts.push_back({AssistantContent::Text{std::string(before)}});
    }
    std::string_view rest = answer.substr(first_call);
    // Trimming comes before the test, so trailing white space ends the loop. read_call must
    // shorten rest whenever it succeeds, or the loop would not end.
    while (!(rest = utf8::trim_leading_white_space(rest)).empty()) {
        parts.push_back({AssistantContent::ToolCall{RZ_TRY(read_call(rest))}});
    }
    return parts;
}

}  // namespace razuvod::engine::llm
