#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json_form.hpp"
#include "rag/types/bounding_box.hpp"

namespace razuvod::rag {

// The alternatives of a locator. Character ranges are half-open and count characters (Unicode
// scalar values) from 0; page and paragraph numbers count from 1. Nothing is checked beyond the
// JSON types: a page 0 or a range that ends before it starts is kept as given.
namespace locator {

// A character range of a text document.
struct TextSpan {
    std::size_t char_start = 0;
    std::size_t char_end = 0;

    bool operator==(const TextSpan&) const = default;
};

// A character range of the text of one PDF page.
struct PdfPageTextSpan {
    std::size_t page_index = 0;
    std::size_t char_start = 0;
    std::size_t char_end = 0;

    bool operator==(const PdfPageTextSpan&) const = default;
};

// A character range of the text of one DOCX paragraph.
struct DocxParagraphTextSpan {
    std::size_t para_index = 0;
    std::size_t char_start = 0;
    std::size_t char_end = 0;

    bool operator==(const DocxParagraphTextSpan&) const = default;
};

// A rectangle on a PDF page.
struct PdfPageRegion {
    std::size_t page_index = 0;
    BoundingBox bbox{};

    bool operator==(const PdfPageRegion&) const = default;
};

// A rectangle in an image; the whole image without one.
struct ImageRegion {
    std::optional<BoundingBox> bbox{};

    bool operator==(const ImageRegion&) const = default;
};

// A time range of audio or video, in milliseconds.
struct TimeRange {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;

    bool operator==(const TimeRange&) const = default;
};

// A range of transcript segments, named by their (opaque) ids.
struct TranscriptSegmentRange {
    std::string start_segment_id{};
    std::string end_segment_id{};
    std::optional<std::uint64_t> start_ms{};
    std::optional<std::uint64_t> end_ms{};

    bool operator==(const TranscriptSegmentRange&) const = default;
};

// A section of a meeting record.
struct MeetingRecordSection {
    std::string section_id{};
    std::optional<std::string> heading{};

    bool operator==(const MeetingRecordSection&) const = default;
};

// The whole source.
struct WholeSource {
    bool operator==(const WholeSource&) const = default;
};

}  // namespace locator

// Where inside its source a retrieved passage lies. A plain value: a copy owns all of its text.
// JSON: one object, the camel-case tag first, then every member of the alternative in order
// (null for an optional one without value): {"type":"textSpan","charStart":0,"charEnd":12}.
struct ReferenceLocator
    : std::variant<locator::TextSpan, locator::PdfPageTextSpan, locator::DocxParagraphTextSpan,
                   locator::PdfPageRegion, locator::ImageRegion, locator::TimeRange,
                   locator::TranscriptSegmentRange, locator::MeetingRecordSection,
                   locator::WholeSource> {
    using variant::variant;

    // Registers `razuvod_rag::types::ReferenceLocator`, an internally tagged enumeration.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const ReferenceLocator& locator);
// The object form (tag anywhere, unknown keys skipped) or the array form [tag, members…].
json::ReadResult<ReferenceLocator> read_json(const json::Tree& value, json::As<ReferenceLocator>);
// The object form straight from the text (json/text_readers.hpp), the tag first.
bool read_json_text(json::TextCursor& cursor, ReferenceLocator& out);
// Whether the scan goes on with the text write_json gives (json/written_form.hpp).
bool check_written_text(json::WrittenScan& scan, json::As<ReferenceLocator>);
// TextSpan { char_start: 0, char_end: 12 }, WholeSource
void write_debug(std::string& out, const ReferenceLocator& locator);

}  // namespace razuvod::rag
