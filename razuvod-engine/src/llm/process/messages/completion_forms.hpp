#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "llm/completion.hpp"
#include "llm/llm_parameters.hpp"
#include "llm/message.hpp"
#include "llm/process/bare.hpp"

// The wire form of a completion request: the in-memory request with every tool record (call,
// result, configuration) carried as its compact JSON text, since a BARE reader cannot decode
// free JSON values.
namespace razuvod::engine::llm::process {

// An assistant message's item: answer text, reasoning text, or a tool call's JSON text.
struct LLMProcessAssistantContent {
    enum class Kind : std::uint8_t { Text, Reasoning, ToolCall };

    Kind kind = Kind::Text;
    std::string text;
    friend bool operator==(const LLMProcessAssistantContent&,
                           const LLMProcessAssistantContent&) = default;
};

struct LLMProcessMessage {
    struct User {
        std::vector<UserContent> content;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Assistant {
        std::vector<LLMProcessAssistantContent> content;
        friend bool operator==(const Assistant&, const Assistant&) = default;
    };
    // The tool result's JSON text.
    struct ToolResult {
        std::string json;
        friend bool operator==(const ToolResult&, const ToolResult&) = default;
    };

    std::variant<User, Assistant, ToolResult> value;
    friend bool operator==(const LLMProcessMessage&, const LLMProcessMessage&) = default;
};

struct LLMProcessChatHistory {
    std::vector<LLMProcessMessage> messages;
    ChatId chat_id{};
    friend bool operator==(const LLMProcessChatHistory&, const LLMProcessChatHistory&) = default;
};

struct LLMProcessCompletionRequest {
    std::optional<LLMProcessChatHistory> chat_history;
    std::vector<LLMProcessMessage> messages;
    std::optional<std::string> system_prompt;
    std::optional<std::string> assistant_prefix;
    std::optional<LLMParameters> parameter;
    // The tool configuration's JSON text.
    std::optional<std::string> tool_config;

    // The wire form of the request: tool records become their JSON texts.
    static Result<LLMProcessCompletionRequest> encode(CompletionRequest request);
    // The request again; every JSON text is read with the checks of its record, and the first
    // failing one fails the whole request.
    Result<CompletionRequest> decode() &&;

    friend bool operator==(const LLMProcessCompletionRequest&,
                           const LLMProcessCompletionRequest&) = default;
};

// A tool record (call, result or configuration) as the compact JSON text that crosses the
// socket in its place.
struct LLMProcessJsonPayload {
    template <class T>
    static Result<std::string> encode(const T& value);
};

// The message conversions, shared by completion requests and token-length queries.
Result<LLMProcessMessage> encode_message(Message message);
Result<Message> decode_message(LLMProcessMessage message);

// BARE forms, fields in declaration order of the wire tables.
void encode(bare::Writer& writer, Language language);
Result<Language> decode_language(bare::Reader& reader);
Result<void> encode(bare::Writer& writer, const ImageContent& image);
Result<ImageContent> decode_image(bare::Reader& reader);
Result<void> encode(bare::Writer& writer, const UserContent& content);
Result<UserContent> decode_user_content(bare::Reader& reader);
// An index beyond the three reasons fails expecting "variant identifier".
Result<CompletionFinishReason> decode_finish_reason(bare::Reader& reader);
void encode(bare::Writer& writer, const LLMParameters& parameters);
// A zero max_new_tokens is refused.
Result<LLMParameters> decode_parameters(bare::Reader& reader);
Result<void> encode(bare::Writer& writer, const LLMProcessMessage& message);
Result<LLMProcessMessage> decode_process_message(bare::Reader& reader);
Result<void> encode(bare::Writer& writer, const std::vector<LLMProcessMessage>& messages);
Result<std::vector<LLMProcessMessage>> decode_process_messages(bare::Reader& reader);
Result<void> encode(bare::Writer& writer, const LLMProcessCompletionRequest& request);
Result<LLMProcessCompletionRequest> decode_completion_request(bare::Reader& reader);

}  // namespace razuvod::engine::llm::process
