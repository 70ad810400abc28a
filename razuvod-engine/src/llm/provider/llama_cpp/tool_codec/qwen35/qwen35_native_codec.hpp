#pragma once

#include "llm/provider/llama_cpp/tool_codec.hpp"

namespace razuvod::engine::llm {

// The tool format the Qwen 3.5 families were trained on: tools listed as JSON inside "<tools>",
// calls as XML-like blocks ("<tool_call>", "<function=name>", one "<parameter=key>" per
// argument), results inside "<tool_response>". Calls are reported while the model writes them.
// Stateless.
class Qwen35NativeCodec final : public ToolCodec {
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
    Result<std::vector<ToolCallSnapshot>> stream_snapshots(std::string_view region,
                                                           const ToolConfig& config) const override;
};

}  // namespace razuvod::engine::llm
