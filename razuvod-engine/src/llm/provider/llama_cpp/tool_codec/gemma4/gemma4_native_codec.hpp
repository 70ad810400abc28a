#pragma once

#include "llm/provider/llama_cpp/tool_codec.hpp"

namespace razuvod::engine::llm {

// The tool format the Gemma 4 families were trained on: declarations between "<|tool>" and
// "<tool|>", calls as "<|tool_call>call:" name {arguments} "<tool_call|>", results between
// "<|tool_response>" and "<tool_response|>", all values in the Gemma value syntax. Calls are
// read only from the finished answer. Stateless.
class Gemma4NativeCodec final : public ToolCodec {
  public:
    std::string_view format_name() const override;
    bool contains_protocol_marker(std::string_view text) const override;
    std::string_view tool_call_open_marker() const override;
    ToolResultPlacement result_placement() const override;
    Result<void> prepare_request(CompletionRequest& request,
                                 const ToolConfig& config) const override;
    Result<std::optional<ToolGrammar>> grammar(const ToolConfig& config) const override;
    Result<std::vector<AssistantContent>> parse_complete(std::string_view text,
                                                         const ToolConfig& config) const override;
    Result<std::string> render_calls(std::span<const ToolCall* const> calls) const override;
    Result<std::string> render_result(const ToolResult& result) const override;
};

}  // namespace razuvod::engine::llm
