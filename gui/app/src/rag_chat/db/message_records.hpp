#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_form.hpp"
#include "json/verbatim.hpp"
#include "rag/types/reference_locator.hpp"
#include "rag/types/reference_source.hpp"

namespace razuvod::app::rag_chat::db {

// Whose message it is; the JSON text is also the text of `rag_messages.role`.
enum class RagMessageRole : std::uint8_t { User, Assistant, System, Error };

// Where the generation of a message stands; the JSON text is also the text of
// `rag_messages.status`. Questions and system or error messages are always Completed.
enum class RagMessageStatus : std::uint8_t { Pending, Streaming, Completed, Failed, Cancelled };

std::string_view role_text(RagMessageRole role);
std::string_view status_text(RagMessageStatus status);
// A stored role: "user", "assistant", "system"; any other text reads as Error.
RagMessageRole parse_stored_role(std::string_view text);
// A stored status: "pending", "streaming", "failed", "cancelled"; any other text (the
// column's default "completed" among them) reads as Completed.
RagMessageStatus parse_stored_status(std::string_view text);

struct RagImageAttachment {
    std::string id{};
    std::string name{};
    std::string mime_type{};
    std::string storage_path{};

    bool operator==(const RagImageAttachment&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// A transcription history attached to a question; `id` is its session id.
struct RagTranscriptHistoryAttachment {
    std::string id{};
    std::string title{};

    bool operator==(const RagTranscriptHistoryAttachment&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// What a question carries besides its text; only read.
struct RagMessageAttachments {
    std::optional<std::vector<RagTranscriptHistoryAttachment>> transcript_histories{};
    std::optional<std::vector<RagImageAttachment>> images{};

    bool operator==(const RagMessageAttachments&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct RagReferenceExcerpt {
    std::string text{};
    std::optional<std::string> snippet_html{};

    bool operator==(const RagReferenceExcerpt&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct RagReferenceRetrieval {
    std::string chunk_id{};
    std::string doc_id{};
    float score = 0;

    bool operator==(const RagReferenceRetrieval&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// One reference kept with an answer: where a passage of its prompt came from.
struct RagReference {
    std::string id{};
    // Position in the retrieval result, from 1.
    std::uint64_t rank = 0;
    std::string title{};
    razuvod::rag::ReferenceSource source{};
    razuvod::rag::ReferenceLocator locator{};
    std::optional<RagReferenceExcerpt> excerpt{};
    std::optional<RagReferenceRetrieval> retrieval{};

    bool operator==(const RagReference&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct RagMessage {
    std::int64_t id = 0;
    RagMessageRole role = RagMessageRole::User;
    std::string content{};
    RagMessageStatus status = RagMessageStatus::Completed;
    std::optional<std::string> stream_key{};
    std::string created_at{};
    std::optional<std::vector<std::int64_t>> source_ids{};
    std::optional<std::vector<RagTranscriptHistoryAttachment>> attached_transcript_histories{};
    std::optional<std::vector<RagImageAttachment>> attached_images{};
    // Kept as the stored text in the writer's form: a chat opens without building its answers'
    // references, which are only written on to the page.
    std::optional<json::Verbatim<std::vector<RagReference>>> references{};

    bool operator==(const RagMessage&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, RagMessageRole role);
void write_debug(std::string& out, RagMessageRole role);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagMessageRole>);

void write_json(json::Writer& writer, RagMessageStatus status);
void write_debug(std::string& out, RagMessageStatus status);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagMessageStatus>);

#define RZ_RAG_CHAT_RECORD_FUNCTIONS(Type)                                     \
    void write_json(json::Writer& writer, const Type& value);                  \
    json::ReadResult<Type> read_json(const json::Tree& value, json::As<Type>); \
    void write_debug(std::string& out, const Type& value);

// The records of the message columns also read straight from their stored text, and check it.
#define RZ_RAG_CHAT_COLUMN_RECORD_FUNCTIONS(Type)               \
    RZ_RAG_CHAT_RECORD_FUNCTIONS(Type)                          \
    bool read_json_text(json::TextCursor& cursor, Type& value); \
    bool check_written_text(json::WrittenScan& scan, json::As<Type>);

RZ_RAG_CHAT_COLUMN_RECORD_FUNCTIONS(RagImageAttachment)
RZ_RAG_CHAT_COLUMN_RECORD_FUNCTIONS(RagTranscriptHistoryAttachment)
RZ_RAG_CHAT_RECORD_FUNCTIONS(RagMessageAttachments)
RZ_RAG_CHAT_COLUMN_RECORD_FUNCTIONS(RagReferenceExcerpt)
RZ_RAG_CHAT_COLUMN_RECORD_FUNCTIONS(RagReferenceRetrieval)
RZ_RAG_CHAT_COLUMN_RECORD_FUNCTIONS(RagReference)

#undef RZ_RAG_CHAT_COLUMN_RECORD_FUNCTIONS
#undef RZ_RAG_CHAT_RECORD_FUNCTIONS

void write_json(json::Writer& writer, const RagMessage& message);
void write_debug(std::string& out, const RagMessage& message);

}  // namespace razuvod::app::rag_chat::db
