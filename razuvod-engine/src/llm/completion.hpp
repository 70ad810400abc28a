#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "llm/llm_parameters.hpp"
#include "llm/message.hpp"
#include "llm/tool_calling.hpp"

// One completion: the request and the items of its output stream.
namespace razuvod::engine::llm {

struct CompletionRequest {
    std::optional<LLMParameters> parameter;
    // The request's further messages, after the chat history.
    std::vector<Message> messages;
    std::optional<ChatHistory> chat_history;
    // Feeds the family's system block; tool preambles are appended to it.
    std::optional<std::string> system_prompt;
    // Starts the assistant's answer; a non-empty one cannot be combined with tool calling.
    std::optional<std::string> assistant_prefix;
    std::optional<ToolConfig> tool_config;
};

// Why a completion ended. The numbers are part of the wire form.
enum class CompletionFinishReason : std::uint8_t { Stop = 0, ToolCall = 1, Length = 2 };

// One item of an LLM output stream.
struct StreamingChoice {
    // A piece of answer text.
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // A piece of reasoning text; `id` names the reasoning block.
    struct ReasoningDelta {
        std::optional<std::string> id;
        std::string text;
        friend bool operator==(const ReasoningDelta&, const ReasoningDelta&) = default;
    };
    // The whole text of a finished reasoning block.
    struct Reasoning {
        std::optional<std::string> id;
        std::string text;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };
    // The next piece of a tool call's arguments text; the name comes with the first piece.
    struct ToolCallDelta {
        std::uint64_t index = 0;  // the call's position in the answer
        std::optional<std::string> name;
        std::string arguments;
        friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
    };
    // A complete, validated call.
    struct ToolCall {
        llm::ToolCall call;
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    struct Finished {
        CompletionFinishReason reason = CompletionFinishReason::Stop;
        friend bool operator==(const Finished&, const Finished&) = default;
    };

    std::variant<Text, ReasoningDelta, Reasoning, ToolCallDelta, ToolCall, Finished> value;
    friend bool operator==(const StreamingChoice&, const StreamingChoice&) = default;
};

}  // namespace razuvod::engine::llm
