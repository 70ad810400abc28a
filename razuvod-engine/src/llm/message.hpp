#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "llm/tool_calling.hpp"

// The messages of a conversation with a language model.
namespace razuvod::engine::llm {

struct ImageContent {
    // An address of the image.
    struct Url {
        std::string url;
        friend bool operator==(const Url&, const Url&) = default;
    };
    // The image bytes in Base64.
    struct Base64 {
        std::string data;
        friend bool operator==(const Base64&, const Base64&) = default;
    };
    struct Bytes {
        std::vector<std::uint8_t> data;
        std::optional<std::string> mime_type;
        friend bool operator==(const Bytes&, const Bytes&) = default;
    };
    struct Path {
        std::filesystem::path path;
        friend bool operator==(const Path&, const Path&) = default;
    };

    std::variant<Url, Base64, Bytes, Path> value;
    friend bool operator==(const ImageContent&, const ImageContent&) = default;
};

struct UserContent {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Image {
        ImageContent image;
        friend bool operator==(const Image&, const Image&) = default;
    };

    std::variant<Text, Image> value;
    friend bool operator==(const UserContent&, const UserContent&) = default;
};

struct AssistantContent {
    // Answer text.
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // Reasoning (thinking) text.
    struct Reasoning {
        std::string text;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };
    struct ToolCall {
        llm::ToolCall call;
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };

    std::variant<Text, Reasoning, ToolCall> value;
    friend bool operator==(const AssistantContent&, const AssistantContent&) = default;
};

struct Message {
    struct User {
        std::vector<UserContent> content;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Assistant {
        std::vector<AssistantContent> content;
        friend bool operator==(const Assistant&, const Assistant&) = default;
    };
    struct ToolResult {
        llm::ToolResult result;
        friend bool operator==(const ToolResult&, const ToolResult&) = default;
    };

    // A user message holding the one text.
    static Message user(std::string text);
    // An assistant message holding the one answer text.
    static Message assistant(std::string text);

    std::variant<User, Assistant, ToolResult> value;
    friend bool operator==(const Message&, const Message&) = default;
};

// A random version-4 UUID in its 16 bytes, standard order.
using ChatId = std::array<std::uint8_t, 16>;

// A conversation so far, oldest message first, and the identifier by which the worker
// recognises a continued conversation.
struct ChatHistory {
    // No messages and a new id.
    ChatHistory();
    ChatHistory(std::vector<Message> messages, ChatId id) : messages(std::move(messages)), id(id) {}

    // Exactly these messages, in their order, and a new id.
    static ChatHistory from_messages(std::vector<Message> messages);
    void add_message(Message message) { messages.push_back(std::move(message)); }
    // Removes every message; the id stays.
    void clear() { messages.clear(); }

    std::vector<Message> messages;
    ChatId id{};
    friend bool operator==(const ChatHistory&, const ChatHistory&) = default;
};

}  // namespace razuvod::engine::llm
