#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm {

// Turns the generated text pieces of one tool-calling completion into stream items: answer
// text as it arrives (holding back a tail that could start the codec's tool-call marker),
// argument pieces of the calls the model is writing (for formats that stream them), and at
// the end the complete calls and the finish reason. Once the marker is seen the rest of the
// output stays in the buffer and is never emitted as text.
class ToolStreamDecoder {
  public:
    ToolStreamDecoder(ToolConfig config, LlamaCppParameter family)
        : config_(std::move(config)), family_(family) {}

    Result<std::vector<StreamingChoice>> push(std::string_view piece);
    // Called once, with the generation's finish reason.
    Result<std::vector<StreamingChoice>> finish(CompletionFinishReason reason) &&;

  private:
    // What has been sent of one streamed call.
    struct ToolCallProgress {
        std::size_t emitted_arguments = 0;
        bool opened = false;
        bool closed = false;
    };

    Result<void> emit_tool_deltas(const ToolCodec& codec, std::vector<StreamingChoice>& output);
    // Emits buffer_[pos_, end) as text, when not empty, and moves pos_ to `end`.
    void emit_text_until(std::size_t end, std::vector<StreamingChoice>& output);

    ToolConfig config_;
    // Every piece received so far.
    std::string buffer_;
    std::vector<ToolCallProgress> calls_;
    // Everything before it was emitted as text; in a tool call it points at the open marker.
    std::size_t pos_ = 0;
    bool in_tool_call_ = false;
    LlamaCppParameter family_;
};

}  // namespace razuvod::engine::llm
