#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "llm/provider/llama_cpp/generation_event.hpp"
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"
#include "llm/provider/llama_cpp/tool_stream_decoder.hpp"

namespace razuvod::engine::llm {

// The events of one queued request: each call gives the next item, none once the stream ended.
using GenerationStream = std::function<std::optional<GenerationItem>()>;
// Queues a prepared request on the model's inference thread.
using StartGeneration = std::function<Result<GenerationStream>(CompletionRequest)>;

// Turns the events of one request into completion items: answer text, reasoning deltas and
// whole reasoning blocks, tool-call items and the finish reason. Ends after its finish item or
// its first error.
class CompletionStream {
  public:
    // Readies the request for tool calling and queues it through `start`.
    static Result<CompletionStream> create(LlamaCppParameter family, CompletionRequest request,
                                           const StartGeneration& start);

    // The next item; none once the stream ended.
    std::optional<Result<StreamingChoice>> next();

  private:
    CompletionStream(GenerationStream inner, std::optional<ToolStreamDecoder> decoder)
        : inner_(std::move(inner)), decoder_(std::move(decoder)) {}

    // Queues what one inner item gives.
    void take(GenerationItem item);
    void take_generation(LLMGeneration generation);
    void take_finished(CompletionFinishReason reason);
    // Queues the finished reasoning block, when there is one.
    void close_reasoning();
    void end_with(ErrorStack error);

    GenerationStream inner_;
    std::optional<ToolStreamDecoder> decoder_;
    std::string reasoning_;
    std::optional<std::string> reasoning_id_;
    std::deque<Result<StreamingChoice>> pending_;
    bool ended_ = false;
};

}  // namespace razuvod::engine::llm
