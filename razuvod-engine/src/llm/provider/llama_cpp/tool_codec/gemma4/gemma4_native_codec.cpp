/*
 * Connects the codec interface to the gemma4 functions that write the preamble, build the grammar,
 * parse answers and render earlier turns. It holds no state, so one instance can serve concurrent
 * requests.
 */
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma4_native_codec.hpp"

#include "llm/provider/llama_cpp/tool_codec/assistant_prefix.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_grammar.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_parser.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_renderer.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value.hpp"
#include "llm/provider/llama_cpp/tool_codec/protocol_markers.hpp"

namespace razuvod::engine::llm {

std::string_view Gemma4NativeCodec::format_name() const {
    return gemma4::FORMAT_NAME;
}

bool Gemma4NativeCodec::contains_protocol_marker(std::string_view text) const {
    return contains_any(text, GEMMA4_MARKERS);
}

std::string_view Gemma4NativeCodec::tool_call_open_marker() const {
    // Relies on the order of GEMMA4_MARKERS: the call opener has to stay first.
    return GEMMA4_MARKERS[0];
}

ToolResultPlacement Gemma4NativeCodec::result_placement() const {
    return ToolResultPlacement::AssistantTurn;
}

Result<void> Gemma4NativeCodec::prepare_request(CompletionRequest& request,
                                                const ToolConfig& config) const {
    // Runs before the preamble is added, so a refused request keeps its system prompt. A failure
    // while rendering the preamble leaves it unchanged too.
    RZ_TRY(refuse_assistant_prefix(request));
    append_preamble(request, RZ_TRY(gemma4::gemma_preamble(config)));
    return {};
}

Result<std::optional<ToolGrammar>> Gemma4NativeCodec::grammar(const ToolConfig& config) const {
    // The optional is always filled, so with this format a caller's own grammar is always refused.
    return gemma4::gemma_grammar(config);
}

Result<std::vector<AssistantContent>> Gemma4NativeCodec::parse_complete(
    std::string_view text, const ToolConfig& config) const {
    // Passing the codec itself lets the shared helpers name this format in their errors.
    return gemma4::parse_gemma_answer(*this, text, config);
}

Result<std::string> Gemma4NativeCodec::render_calls(std::span<const ToolCall* const> calls) const {
    return gemma4::render_gemma_calls(calls);
}

Result<std::string> Gemma4NativeCodec::render_result(const ToolResult& result) const {
    return gemma4::render_gemma_result(result);
}

}  // namespace razuvod::engine::llm
