#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_form.hpp"
#include "rag_chat/db/message_records.hpp"
#include "rag_chat/db/source_records.hpp"

namespace razuvod::app::rag_chat::db {

// One chat with its sources and (at most the 200 newest) messages, oldest first.
struct RagChat {
    std::int64_t id = 0;
    std::string title{};
    std::vector<RagSource> sources{};
    std::vector<RagMessage> messages{};
    std::string created_at{};
    std::string updated_at{};

    bool operator==(const RagChat&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct RagChatListItem {
    std::int64_t id = 0;
    std::string title{};
    std::vector<RagSource> sources{};
    std::string updated_at{};
    std::optional<std::string> last_message_preview{};

    bool operator==(const RagChatListItem&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct RagChatsListResponse {
    std::vector<RagChatListItem> chats{};
    // The chats that match the filter, over all pages.
    std::int64_t total = 0;
    bool has_more = false;

    bool operator==(const RagChatsListResponse&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// Only read; an empty object is a valid request.
struct RagCreateChatRequest {
    std::optional<std::string> title{};
    std::optional<std::vector<std::int64_t>> source_ids{};

    bool operator==(const RagCreateChatRequest&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// Exactly one of `assistant_message` (an answer that was not streamed) and `stream_key` holds
// a value.
struct RagSendMessageResponse {
    RagMessage accepted_message;
    std::optional<RagMessage> assistant_message{};
    std::optional<std::string> stream_key{};

    bool operator==(const RagSendMessageResponse&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// One page of a chat's messages, oldest first; the caller pages back with its smallest id.
struct RagMessagesListResponse {
    std::vector<RagMessage> messages{};

    bool operator==(const RagMessagesListResponse&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const RagChat& chat);
void write_debug(std::string& out, const RagChat& chat);
void write_json(json::Writer& writer, const RagChatListItem& item);
void write_debug(std::string& out, const RagChatListItem& item);
void write_json(json::Writer& writer, const RagChatsListResponse& response);
void write_debug(std::string& out, const RagChatsListResponse& response);
void write_json(json::Writer& writer, const RagCreateChatRequest& request);
json::ReadResult<RagCreateChatRequest> read_json(const json::Tree& value,
                                                 json::As<RagCreateChatRequest>);
void write_debug(std::string& out, const RagCreateChatRequest& request);
void write_json(json::Writer& writer, const RagSendMessageResponse& response);
void write_debug(std::string& out, const RagSendMessageResponse& response);
void write_json(json::Writer& writer, const RagMessagesListResponse& response);
void write_debug(std::string& out, const RagMessagesListResponse& response);

}  // namespace razuvod::app::rag_chat::db
