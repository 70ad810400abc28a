#pragma once

#include <optional>
#include <string_view>

namespace razuvod::rag {

// The kind of an indexed item. Its text form is both the document metadata value "modality"
// and what the item-metadata table stores.
enum class IndexedModality {
    Text,           // "text"
    Image,          // "image"
    Transcript,     // "transcript"
    MeetingRecord,  // "meetingRecord"
    Media,          // "media"
};

std::string_view to_string(IndexedModality modality);

// The modality whose text form is exactly `text` (case-sensitive, no blanks around it).
std::optional<IndexedModality> indexed_modality_from_str(std::string_view text);

}  // namespace razuvod::rag
