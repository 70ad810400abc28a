#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The alternatives of a source.
namespace source {

// A local file.
struct File {
    // The retrieval chat source the file belongs to.
    std::optional<std::int64_t> source_id{};
    std::string name{};
    std::string path{};
    std::optional<std::string> mime_type{};

    bool operator==(const File&) const = default;
};

// An entry of the transcription history.
struct Transcript {
    std::string transcript_id{};
    std::string title{};
    std::optional<std::string> audio_path{};

    bool operator==(const Transcript&) const = default;
};

// A meeting record, and the transcription it was made from when known.
struct MeetingRecord {
    std::string meeting_record_id{};
    std::optional<std::string> transcript_id{};
    std::string title{};

    bool operator==(const MeetingRecord&) const = default;
};

// A file, image or the like attached to the chat.
struct ChatAttachment {
    std::string attachment_id{};
    std::string name{};
    std::optional<std::string> mime_type{};

    bool operator==(const ChatAttachment&) const = default;
};

// An external URI.
struct External {
    std::string uri{};
    std::string title{};

    bool operator==(const External&) const = default;
};

}  // namespace source

// What a retrieved passage comes from; ReferenceLocator says where inside it. A plain value:
// a copy owns all of its text. JSON: one object, the camel-case tag first, then every member of
// the alternative in order, null for an optional one without value:
// {"type":"external","uri":"https://example.com","title":"Example"}.
struct ReferenceSource : std::variant<source::File, source::Transcript, source::MeetingRecord,
                                      source::ChatAttachment, source::External> {
    using variant::variant;

    // Registers `razuvod_rag::types::ReferenceSource`, an internally tagged enumeration.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const ReferenceSource& source);
// The object form (tag anywhere, unknown keys skipped) or the array form [tag, members…].
json::ReadResult<ReferenceSource> read_json(const json::Tree& value, json::As<ReferenceSource>);
// The object form straight from the text (json/text_readers.hpp), the tag first.
bool read_json_text(json::TextCursor& cursor, ReferenceSource& out);
// Whether the scan goes on with the text write_json gives (json/written_form.hpp).
bool check_written_text(json::WrittenScan& scan, json::As<ReferenceSource>);
// File { source_id: None, name: "a", path: "/a.txt", mime_type: None }
void write_debug(std::string& out, const ReferenceSource& source);

}  // namespace razuvod::rag
