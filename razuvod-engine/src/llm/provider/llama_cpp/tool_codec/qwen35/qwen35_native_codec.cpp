/*
 * Connects the ToolCodec interface to the Qwen 3.5 functions in the qwen35 namespace. Apart from a
 * few fixed answers, the methods forward their arguments: one prepares the request, one builds the
 * grammar, and others read answers or render earlier calls and results.
 */
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen35_native_codec.hpp"

#include "llm/provider/llama_cpp/tool_codec/assistant_prefix.hpp"
#include "llm/provider/llama_cpp/tool_codec/protocol_markers.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_grammar.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_markup.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_parser.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_renderer.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_snapshots.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_value.hpp"

namespace razuvod::engine::llm {

std::string_view Qwen35NativeCodec::format_name() const {
    return qwen35::FORMAT_NAME;
}

bool Qwen35NativeCodec::contains_protocol_marker(std::string_view text) const {
    // Only the Qwen markers count here, unlike contains_native_protocol_marker, which also tests
    // those of Gemma 4.
    return contains_any(text, QWEN35_MARKERS);
}

std::string_view Qwen35NativeCodec::tool_call_open_marker() const {
    return qwen35::CALL_OPEN;
}

ToolResultPlacement Qwen35NativeCodec::result_placement() const {
    return ToolResultPlacement::SeparateTurn;
}

Result<void> Qwen35NativeCodec::prepare_request(CompletionRequest& request,
                                                const ToolConfig& config) const {
    // The refusal comes first, and a failing preamble returns before append_preamble runs, so
    // neither failure leaves a preamble in the request.
    RZ_TRY(refuse_assistant_prefix(request));
    append_preamble(request, RZ_TRY(qwen35::qwen_preamble(config)));
    return {};
}

Result<std::optional<ToolGrammar>> Qwen35NativeCodec::grammar(const ToolConfig& config) const {
    // On success the optional always holds a grammar; a configuration that cannot be expressed is
    // an error, not an empty optional.
    return RZ_TRY(qwen35::qwen_grammar(config));
}

Result<std::vector<AssistantContent>> Qwen35NativeCodec::parse_complete(
    std::string_view text, const ToolConfig& config) const {
    return qwen35::parse_qwen_answer(*this, text, config);
}

Result<std::string> Qwen35NativeCodec::render_calls(std::span<const ToolCall* const> calls) const {
    return qwen35::render_qwen_calls(calls);
}

Result<std::string> Qwen35NativeCodec::render_result(const ToolResult& result) const {
    return qwen35::render_qwen_result(result);
}

Result<std::vector<ToolCallSnapshot>> Qwen35NativeCodec::stream_snapshots(
    std::string_view region, const ToolConfig& config) const {
    // The namespace is needed: unqualified, the name would find this method itself.
    return qwen35::stream_snapshots(region, config);
}

}  // namespace razuvod::engine::llm
