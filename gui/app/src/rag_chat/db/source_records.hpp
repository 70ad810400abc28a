#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_form.hpp"
#include "rag/ingest/source/ingest_report.hpp"

namespace razuvod::app::rag_chat::db {

// The kind of a chat source. JSON: "folder", "meetingRecord", "meetingRecordCollection",
// "audio", "video", "camera"; stored and displayed all lower case ("meetingrecord").
enum class RagSourceType : std::uint8_t {
    Folder,
    MeetingRecord,
    MeetingRecordCollection,
    Audio,
    Video,
    Camera,
};

// The text of `rag_sources.type` and of the kind filter: "meetingrecord" for MeetingRecord.
std::string_view display_text(RagSourceType type);

// Where the ingestion of a source stands; the JSON text is also the stored one.
enum class RagSourceStatus : std::uint8_t {
    Idle,
    Indexing,
    // The process ended while indexing; the source needs a rebuild.
    Interrupted,
    Ready,
    Error,
};

std::string_view status_text(RagSourceStatus status);
// The status the text names exactly ("idle" … "error"); none for any other text.
std::optional<RagSourceStatus> parse_source_status(std::string_view text);

// One chat source, as the source commands return it and the chat records embed it.
struct RagSource {
    std::int64_t id = 0;
    std::string name{};
    RagSourceType source_type = RagSourceType::Folder;
    bool pinned = false;
    // How many chats use the source.
    std::int64_t chat_count = 0;
    std::string created_at{};
    std::optional<RagSourceStatus> ingest_status{};
    // Computed when the row is read: whether the corpus must be rebuilt.
    bool needs_reindex = false;
    // Computed when the row is read: the last ingest's summary, folder sources only.
    std::optional<razuvod::rag::ingest::IngestLoadReportSummary> ingest_report_summary{};
    std::optional<std::string> path{};
    // The outside thing the source stands for: a session id, or "all" for the collection.
    std::optional<std::string> source_ref{};
    // Why the last ingestion ended in an error, as the back end wrote it; none after a success.
    std::optional<std::string> ingest_error{};

    bool operator==(const RagSource&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct RagCreateSourceRequest {
    std::string name{};
    RagSourceType source_type = RagSourceType::Folder;
    std::optional<std::string> path{};

    bool operator==(const RagCreateSourceRequest&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

struct RagCreateMeetingRecordSourceRequest {
    std::string transcript_history_id{};
    std::optional<std::string> name{};

    bool operator==(const RagCreateMeetingRecordSourceRequest&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// The source list; not paged: `total` is the number of `sources`.
struct RagSourcesListResponse {
    std::vector<RagSource> sources{};
    std::int64_t total = 0;

    bool operator==(const RagSourcesListResponse&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, RagSourceType type);
json::ReadResult<RagSourceType> read_json(const json::Tree& value, json::As<RagSourceType>);
void write_debug(std::string& out, RagSourceType type);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagSourceType>);

void write_json(json::Writer& writer, RagSourceStatus status);
json::ReadResult<RagSourceStatus> read_json(const json::Tree& value, json::As<RagSourceStatus>);
void write_debug(std::string& out, RagSourceStatus status);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagSourceStatus>);

void write_json(json::Writer& writer, const RagSource& source);
void write_debug(std::string& out, const RagSource& source);

void write_json(json::Writer& writer, const RagCreateSourceRequest& request);
json::ReadResult<RagCreateSourceRequest> read_json(const json::Tree& value,
                                                   json::As<RagCreateSourceRequest>);
void write_debug(std::string& out, const RagCreateSourceRequest& request);

void write_json(json::Writer& writer, const RagCreateMeetingRecordSourceRequest& request);
json::ReadResult<RagCreateMeetingRecordSourceRequest> read_json(
    const json::Tree& value, json::As<RagCreateMeetingRecordSourceRequest>);
void write_debug(std::string& out, const RagCreateMeetingRecordSourceRequest& request);

void write_json(json::Writer& writer, const RagSourcesListResponse& response);
void write_debug(std::string& out, const RagSourcesListResponse& response);

}  // namespace razuvod::app::rag_chat::db
