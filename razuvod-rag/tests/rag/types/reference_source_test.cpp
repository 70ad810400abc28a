/*
 * Checks how ReferenceSource, a tagged choice of five alternatives, and ReferencePointer, a source
 * paired with a locator, turn into JSON and back. Tables of cases feed shared helpers: one writes
 * a value and reads it back, one reads accepted text that differs from the written form, and one
 * expects a given error at a given place. The pointer tests build on the source forms, since a
 * pointer's JSON nests one of them. Two further tests copy a value, then change and destroy the
 * original.
 */
#include "rag/types/reference_source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/json_form.hpp"
#include "json/tree.hpp"
#include "rag/types/reference_pointer.hpp"
#include "rag/read_cases.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;
using testing::expect_read_error;
using testing::written_text;

// The tail of both unknown-variant messages below. The tags and their order are part of the
// expected text, so a new or reordered alternative has to be followed here.
constexpr std::string_view ALL_TAGS =
    "expected one of `file`, `transcript`, `meetingRecord`, `chatAttachment`, `external`";

// Pins the written form: the tag comes first, then the fields in a fixed order. An empty optional
// is written as null and not left out, so a File without id and MIME type still has both keys.
TEST(ReferenceSourceTest, WritesEachAlternativeAndReadsItBack) {
    const struct {
        ReferenceSource source;
        std::string_view text;
    } cases[] = {
        {source::File{7, "議事録.pdf", "/docs/議事録.pdf", "application/pdf"},
         R"({"type":"file","sourceId":7,"name":"議事録.pdf","path":"/docs/議事録.pdf","mimeType":"application/pdf"})"},
        {source::File{std::nullopt, "a", "/a.txt", std::nullopt},
         R"({"type":"file","sourceId":null,"name":"a","path":"/a.txt","mimeType":null})"},
        {source::File{-7, "", "", std::nullopt},
         R"({"type":"file","sourceId":-7,"name":"","path":"","mimeType":null})"},
        {source::Transcript{"t-1", "定例会議", "/rec/t-1.m4a"},
         R"({"type":"transcript","transcriptId":"t-1","title":"定例会議","audioPath":"/rec/t-1.m4a"})"},
        {source::MeetingRecord{"m-1", std::nullopt, "週次"},
         R"({"type":"meetingRecord","meetingRecordId":"m-1","transcriptId":null,"title":"週次"})"},
        {source::ChatAttachment{"att-3", "photo.png", "image/png"},
         R"({"type":"chatAttachment","attachmentId":"att-3","name":"photo.png","mimeType":"image/png"})"},
        {source::External{"https://example.com/a?b=\"c\"", "Example"},
         R"({"type":"external","uri":"https://example.com/a?b=\"c\"","title":"Example"})"},
    };
    for (const auto& c : cases) {
        testing::expect_round_trip(c.source, c.text);
    }
}

// The reader is looser than the writer. The tag may stand last, a missing optional reads as empty,
// and an unknown key, such as uri in a transcript, is skipped. An array also works, with the tag
// first and then the fields by position: ["meetingRecord","m",null,"T"] gives id m, no transcript
// and title T.
TEST(ReferenceSourceTest, ReadsWhatNoWriterProduces) {
    const struct {
        std::string_view text;
        ReferenceSource expected;
        // What the value read gives when written again. The first case goes in with three members
        // and comes out with five, as both empty optionals appear as null.
        std::string_view written;
    } cases[] = {
        {R"({"name":"a","path":"/a","type":"file"})",
         source::File{std::nullopt, "a", "/a", std::nullopt},
         R"({"type":"file","sourceId":null,"name":"a","path":"/a","mimeType":null})"},
        // Member names are not keys: the id stays empty.
        {R"({"type":"file","source_id":3,"name":"a","path":"/a"})",
         source::File{std::nullopt, "a", "/a", std::nullopt},
         R"({"type":"file","sourceId":null,"name":"a","path":"/a","mimeType":null})"},
        {R"({"type":"transcript","transcriptId":"t","title":"x","uri":"https://x"})",
         source::Transcript{"t", "x", std::nullopt},
         R"({"type":"transcript","transcriptId":"t","title":"x","audioPath":null})"},
        {R"(["meetingRecord","m",null,"T"])", source::MeetingRecord{"m", std::nullopt, "T"},
         R"({"type":"meetingRecord","meetingRecordId":"m","transcriptId":null,"title":"T"})"},
        {R"(["external","u","t"])", source::External{"u", "t"},
         R"({"type":"external","uri":"u","title":"t"})"},
    };
    for (const auto& c : cases) {
        testing::expect_reads_as(c.text, c.expected, c.written);
    }
}

// A missing field is placed at the opening bracket of its object or array, a bad value at the
// value itself. Required and optional fields differ on null: uri refuses it here, while sourceId
// takes it in the tests above.
TEST(ReferenceSourceTest, RefusesWhatItCannotRead) {
    const std::string unknown_pdf = "unknown variant `pdf`, " + std::string(ALL_TAGS);
    // Tags are matched with case, so File is unknown although file is in the list.
    const std::string unknown_file = "unknown variant `File`, " + std::string(ALL_TAGS);
    // An invalid length leaves out the tag: ["file",1,"a"] has three elements but reports 2
    // against the 4 fields of File. An integer outside i64 is an invalid value, not an invalid
    // type: 9223372036854775808 is 2^63, one more than the largest i64.
    const testing::ErrorCase cases[] = {
        {R"({"name":"a","path":"/a"})", ReadErrorKind::MissingField, "missing field `type`", "{"},
        {"[]", ReadErrorKind::MissingField, "missing field `type`", "["},
        {R"({"type":"file","name":"a","path":"/a","type":"file"})", ReadErrorKind::DuplicateMember,
         "duplicate field `type`", R"("type":"file"})", true},
        {R"({"type":"pdf"})", ReadErrorKind::UnknownVariant, unknown_pdf, R"("pdf")"},
        {R"({"type":"File","name":"a","path":"/a"})", ReadErrorKind::UnknownVariant, unknown_file,
         R"("File")"},
        {R"({"type":"file","name":"a"})", ReadErrorKind::MissingField, "missing field `path`", "{"},
        {R"({"type":"external","uri":"u"})", ReadErrorKind::MissingField, "missing field `title`",
         "{"},
        {R"({"type":"external","uri":"u","title":"a","title":"b"})", ReadErrorKind::DuplicateMember,
         "duplicate field `title`", R"("title":"b")", true},
        {R"(["file",1,"a"])", ReadErrorKind::InvalidLength,
         "invalid length 2, expected struct variant ReferenceSource::File with 4 elements", "["},
        {R"(["transcript","t","x",null,null])", ReadErrorKind::InvalidLength,
         "invalid length 4, expected struct variant ReferenceSource::Transcript with 3 elements",
         "["},
        {R"(["meetingRecord","m","T"])", ReadErrorKind::InvalidLength,
         "invalid length 2, expected struct variant ReferenceSource::MeetingRecord with 3 "
         "elements",
         "["},
        {"5", ReadErrorKind::InvalidType,
         "invalid type: integer `5`, expected internally tagged enum ReferenceSource", "5"},
        {R"({"type":"external","uri":null,"title":"t"})", ReadErrorKind::InvalidType,
         "invalid type: null, expected a string", "null"},
        {R"({"type":"file","sourceId":1.5,"name":"a","path":"/a"})", ReadErrorKind::InvalidType,
         "invalid type: floating point `1.5`, expected i64", "1.5"},
        {R"({"type":"file","sourceId":"12","name":"a","path":"/a"})", ReadErrorKind::InvalidType,
         "invalid type: string \"12\", expected i64", R"("12")"},
        {R"({"type":"file","sourceId":9223372036854775808,"name":"a","path":"/a"})",
         ReadErrorKind::InvalidValue, "invalid value: integer `9223372036854775808`, expected i64",
         "922"},
    };
    for (const auto& c : cases) {
        expect_read_error<ReferenceSource>(c);
    }
}

// The strings are longer than the small-string buffers of the common standard libraries, so they
// live on the heap, where storage shared with the copy would show up.
TEST(ReferenceSourceTest, CopiesShareNothingWithTheirOriginal) {
    auto original = std::make_unique<ReferenceSource>(source::ChatAttachment{
        "attachment-identifier-long-enough-for-the-heap", "a display name beyond small strings",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document"});
    const ReferenceSource copy = *original;
    // Changed before the reset, so that a shared buffer would show as a wrong name even if the
    // freed memory still held its old bytes.
    std::get<source::ChatAttachment>(*original).name.assign("changed");
    original.reset();
    EXPECT_EQ(std::get<source::ChatAttachment>(copy).name, "a display name beyond small strings");
    EXPECT_EQ(std::get<source::ChatAttachment>(copy).mime_type,
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

const ReferencePointer POINTER{source::External{"https://example.com", "Example"},
                               locator::TextSpan{0, 12}};
constexpr std::string_view POINTER_TEXT =
    R"({"source":{"type":"external","uri":"https://example.com","title":"Example"},"locator":{"type":"textSpan","charStart":0,"charEnd":12}})";

TEST(ReferencePointerTest, WritesSourceThenLocatorAndReadsEitherOrder) {
    testing::expect_round_trip(POINTER, POINTER_TEXT);
    testing::expect_reads_as(
        R"({"locator":{"type":"textSpan","charStart":0,"charEnd":12},"extra":1,"source":{"type":"external","uri":"https://example.com","title":"Example"}})",
        POINTER, POINTER_TEXT);
    // Without keys, position decides: the source comes first, then the locator, and each inner
    // array starts with its own tag. ["textSpan",0,12] becomes char_start 0 and char_end 12.
    testing::expect_reads_as(R"([["external","https://example.com","Example"],["textSpan",0,12]])",
                             POINTER, POINTER_TEXT);
    EXPECT_EQ(json::debug_text(POINTER),
              "ReferencePointer { source: External { uri: \"https://example.com\", title: "
              "\"Example\" }, locator: TextSpan { char_start: 0, char_end: 12 } }");
}

// A pointer has no tag, so its length counts all elements. The one-element case expects the length
// error although wholeSource is not a source tag, so the length takes precedence over reading that
// element as a source. Too many elements give a different message from too few.
TEST(ReferencePointerTest, RefusesWhatItCannotRead) {
    const testing::ErrorCase cases[] = {
        {R"({"source":{"type":"external","uri":"u","title":"t"}})", ReadErrorKind::MissingField,
         "missing field `locator`", "{"},
        {R"([{"type":"wholeSource"}])", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct ReferencePointer with 2 elements", "["},
        {R"([["external","u","t"],["wholeSource"],null])", ReadErrorKind::InvalidLength,
         "invalid length 3, expected fewer elements in array", "["},
        {"5", ReadErrorKind::InvalidType,
         "invalid type: integer `5`, expected struct ReferencePointer", "5"},
        // An error inside either half is placed where it stands in the whole text.
        {R"({"source":{"type":"external","uri":"u","title":"t"},"locator":{"type":"textSpan","charStart":0,"charEnd":-3}})",
         ReadErrorKind::InvalidValue, "invalid value: integer `-3`, expected usize", "-3"},
        {R"({"locator":{"type":"wholeSource"},"source":{"type":"file","path":"/a"}})",
         ReadErrorKind::MissingField, "missing field `name`", R"({"type":"file")"},
    };
    for (const auto& c : cases) {
        expect_read_error<ReferencePointer>(c);
    }
}

// Both halves hold heap strings and one in each is changed, so a copy that was deep in only one
// half would fail.
TEST(ReferencePointerTest, CopiesShareNothingWithTheirOriginal) {
    auto original = std::make_unique<ReferencePointer>(ReferencePointer{
        source::Transcript{"transcript-identifier-long-enough-for-the-heap",
                           "a title long enough to live on the heap", std::nullopt},
        locator::TranscriptSegmentRange{"first-segment-identifier-on-the-heap",
                                        "last-segment-identifier-on-the-heap", 0, 10}});
    const ReferencePointer copy = *original;
    std::get<source::Transcript>(original->source).title.assign("changed");
    std::get<locator::TranscriptSegmentRange>(original->locator).end_segment_id.clear();
    original.reset();
    EXPECT_EQ(std::get<source::Transcript>(copy.source).title,
              "a title long enough to live on the heap");
    EXPECT_EQ(std::get<locator::TranscriptSegmentRange>(copy.locator).end_segment_id,
              "last-segment-identifier-on-the-heap");
}

}  // namespace
}  // namespace razuvod::rag
