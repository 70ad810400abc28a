/*
 * Checks the JSON form of ReferenceLocator, a variant whose "type" tag names the alternative.
 * Tables cover the text written for each alternative, looser input that is still accepted, and
 * refused input with its message. Further tests cover error positions, coordinates that are not
 * finite, the debug form and the independence of copies. Tags and keys are camelCase in JSON,
 * while the debug form uses the C++ names.
 */
#include "rag/types/reference_locator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "json/json_form.hpp"
#include "json/tree.hpp"
#include "rag/read_cases.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;
using testing::expect_read_error;
using testing::written_text;

// The tag is written first, then the members in a fixed order. Empty optionals are written as
// null, not left out. Floats take their short form: 0.1f is written as 0.1 and 100.0f as 100.
TEST(ReferenceLocatorTest, WritesEachAlternativeAndReadsItBack) {
    const struct {
        ReferenceLocator locator;
        std::string_view text;
    } cases[] = {
        {locator::TextSpan{0, 12}, R"({"type":"textSpan","charStart":0,"charEnd":12})"},
        {locator::PdfPageTextSpan{3, 10, 20},
         R"({"type":"pdfPageTextSpan","pageIndex":3,"charStart":10,"charEnd":20})"},
        {locator::DocxParagraphTextSpan{2, 0, 5},
         R"({"type":"docxParagraphTextSpan","paraIndex":2,"charStart":0,"charEnd":5})"},
        {locator::PdfPageRegion{1, {0.1f, 2.5f, 100.0f, 50.0f}},
         R"({"type":"pdfPageRegion","pageIndex":1,"bbox":[0.1,2.5,100,50]})"},
        {locator::ImageRegion{BoundingBox{1.0f, 2.0f, 3.0f, 4.0f}},
         R"({"type":"imageRegion","bbox":[1,2,3,4]})"},
        {locator::ImageRegion{}, R"({"type":"imageRegion","bbox":null})"},
        {locator::TimeRange{1500, 2500}, R"({"type":"timeRange","startMs":1500,"endMs":2500})"},
        {locator::TranscriptSegmentRange{"s1", "s9", 0, 9000},
         R"({"type":"transcriptSegmentRange","startSegmentId":"s1","endSegmentId":"s9","startMs":0,"endMs":9000})"},
        {locator::TranscriptSegmentRange{"", "s9", std::nullopt, std::nullopt},
         R"({"type":"transcriptSegmentRange","startSegmentId":"","endSegmentId":"s9","startMs":null,"endMs":null})"},
        {locator::MeetingRecordSection{"sec-2", "決定事項"},
         R"({"type":"meetingRecordSection","sectionId":"sec-2","heading":"決定事項"})"},
        {locator::MeetingRecordSection{"sec-3", std::nullopt},
         R"({"type":"meetingRecordSection","sectionId":"sec-3","heading":null})"},
        {locator::WholeSource{}, R"({"type":"wholeSource"})"},
        // Nothing is checked beyond the JSON types.
        {locator::PdfPageTextSpan{0, 9, 4},
         R"({"type":"pdfPageTextSpan","pageIndex":0,"charStart":9,"charEnd":4})"},
        {locator::TimeRange{0, std::numeric_limits<std::uint64_t>::max()},
         R"({"type":"timeRange","startMs":0,"endMs":18446744073709551615})"},
    };
    for (const auto& c : cases) {
        testing::expect_round_trip(c.locator, c.text);
    }
}

// Covers input that differs from what writing yields, so each row needs three parts: the text
// read, the value expected and the normal form that the value is written back in.
TEST(ReferenceLocatorTest, ReadsWhatNoWriterProduces) {
    const struct {
        std::string_view text;
        ReferenceLocator expected;
        // Differs from the input text where the reader normalises: skipped keys disappear, the tag
        // moves to the front, absent optionals become explicit nulls and arrays become objects.
        std::string_view written;
    } cases[] = {
        // The tag may come last; keys of other alternatives are skipped.
        {R"({"charEnd":12,"charStart":0,"type":"textSpan"})", locator::TextSpan{0, 12},
         R"({"type":"textSpan","charStart":0,"charEnd":12})"},
        {R"({"type":"textSpan","pageIndex":4,"charStart":1,"charEnd":2})", locator::TextSpan{1, 2},
         R"({"type":"textSpan","charStart":1,"charEnd":2})"},
        {R"({"type":"wholeSource","charStart":1})", locator::WholeSource{},
         R"({"type":"wholeSource"})"},
        // Absent optional members and null are alike.
        {R"({"type":"imageRegion"})", locator::ImageRegion{},
         R"({"type":"imageRegion","bbox":null})"},
        {R"({"type":"transcriptSegmentRange","startSegmentId":"a","endSegmentId":"b"})",
         locator::TranscriptSegmentRange{"a", "b", std::nullopt, std::nullopt},
         R"({"type":"transcriptSegmentRange","startSegmentId":"a","endSegmentId":"b","startMs":null,"endMs":null})"},
        {R"({"type":"meetingRecordSection","sectionId":"s"})",
         locator::MeetingRecordSection{"s", std::nullopt},
         R"({"type":"meetingRecordSection","sectionId":"s","heading":null})"},
        // Integer coordinates become floats.
        {R"({"type":"pdfPageRegion","pageIndex":1,"bbox":[0,0,100,50]})",
         locator::PdfPageRegion{1, {0.0f, 0.0f, 100.0f, 50.0f}},
         R"({"type":"pdfPageRegion","pageIndex":1,"bbox":[0,0,100,50]})"},
        // The array form: the tag, then every member in order.
        {R"(["imageRegion",null])", locator::ImageRegion{},
         R"({"type":"imageRegion","bbox":null})"},
        {R"(["textSpan",3,4])", locator::TextSpan{3, 4},
         R"({"type":"textSpan","charStart":3,"charEnd":4})"},
        {R"(["wholeSource"])", locator::WholeSource{}, R"({"type":"wholeSource"})"},
        {R"(["transcriptSegmentRange","a","b",null,7])",
         locator::TranscriptSegmentRange{"a", "b", std::nullopt, 7},
         R"({"type":"transcriptSegmentRange","startSegmentId":"a","endSegmentId":"b","startMs":null,"endMs":7})"},
    };
    for (const auto& c : cases) {
        testing::expect_reads_as(c.text, c.expected, c.written);
    }
}

// Object and array forms differ in strictness. An object may omit the optional "bbox" of an
// imageRegion, but the array ["imageRegion"] is refused, since each position must be filled. Null
// is accepted only for optional members: it fails for "startMs" of a timeRange and for "bbox" of a
// pdfPageRegion.
TEST(ReferenceLocatorTest, RefusesWhatItCannotRead) {
    // Lengths in the messages leave out the tag: ["textSpan",0] has length 1 where 2 are expected.
    // An empty array is reported as a missing tag instead. 1e2 is refused although it is a whole
    // number, because its notation makes it floating point, shown as `100.0`. A bare string is
    // refused even for wholeSource, which has no members.
    const testing::ErrorCase cases[] = {
        {R"({"charStart":0,"charEnd":1})", ReadErrorKind::MissingField, "missing field `type`",
         "{"},
        {"[]", ReadErrorKind::MissingField, "missing field `type`", "["},
        {R"({"type":"textSpan","type":"textSpan","charStart":0,"charEnd":1})",
         ReadErrorKind::DuplicateMember, "duplicate field `type`", R"("type":"textSpan","c)", true},
        {R"({"type":5})", ReadErrorKind::InvalidType,
         "invalid type: integer `5`, expected variant identifier", "5"},
        {R"({"type":"pdfPage"})", ReadErrorKind::UnknownVariant,
         "unknown variant `pdfPage`, expected one of `textSpan`, `pdfPageTextSpan`, "
         "`docxParagraphTextSpan`, `pdfPageRegion`, `imageRegion`, `timeRange`, "
         "`transcriptSegmentRange`, `meetingRecordSection`, `wholeSource`",
         R"("pdfPage")"},
        {R"({"type":"TextSpan","charStart":0,"charEnd":1})", ReadErrorKind::UnknownVariant,
         "unknown variant `TextSpan`, expected one of `textSpan`, `pdfPageTextSpan`, "
         "`docxParagraphTextSpan`, `pdfPageRegion`, `imageRegion`, `timeRange`, "
         "`transcriptSegmentRange`, `meetingRecordSection`, `wholeSource`",
         R"("TextSpan")"},
        {R"({"type":"textSpan","charStart":0})", ReadErrorKind::MissingField,
         "missing field `charEnd`", "{"},
        // Member names are not keys; of several missing members the first is named.
        {R"({"type":"textSpan","char_start":0,"char_end":1})", ReadErrorKind::MissingField,
         "missing field `charStart`", "{"},
        {R"({"type":"meetingRecordSection","heading":"h"})", ReadErrorKind::MissingField,
         "missing field `sectionId`", "{"},
        {R"({"type":"pdfPageRegion","pageIndex":1,"bbox":[0,0,1,1],"bbox":[0,0,1,1]})",
         ReadErrorKind::DuplicateMember, "duplicate field `bbox`", R"("bbox":[0,0,1,1]})", true},
        {R"(["textSpan",0])", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct variant ReferenceLocator::TextSpan with 2 elements",
         "["},
        {R"(["imageRegion"])", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct variant ReferenceLocator::ImageRegion with 1 elements",
         "["},
        {R"(["pdfPageTextSpan",1,2,3,4])", ReadErrorKind::InvalidLength,
         "invalid length 4, expected struct variant ReferenceLocator::PdfPageTextSpan with 3 "
         "elements",
         "["},
        {R"(["wholeSource",1])", ReadErrorKind::InvalidLength,
         "invalid length 1, expected unit variant ReferenceLocator::WholeSource with 0 elements",
         "["},
        {R"({"type":"textSpan","charStart":-1,"charEnd":3})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-1`, expected usize", "-1"},
        {R"({"type":"textSpan","charStart":2.5,"charEnd":3})", ReadErrorKind::InvalidType,
         "invalid type: floating point `2.5`, expected usize", "2.5"},
        {R"({"type":"textSpan","charStart":1e2,"charEnd":3})", ReadErrorKind::InvalidType,
         "invalid type: floating point `100.0`, expected usize", "1e2"},
        {R"({"type":"textSpan","charStart":"1","charEnd":3})", ReadErrorKind::InvalidType,
         "invalid type: string \"1\", expected usize", R"("1")"},
        {R"({"type":"timeRange","startMs":null,"endMs":1})", ReadErrorKind::InvalidType,
         "invalid type: null, expected u64", "null"},
        {R"({"type":"timeRange","startMs":0,"endMs":-5})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-5`, expected u64", "-5"},
        {R"({"type":"transcriptSegmentRange","startSegmentId":null,"endSegmentId":"b"})",
         ReadErrorKind::InvalidType, "invalid type: null, expected a string", "null"},
        {R"({"type":"pdfPageRegion","pageIndex":1,"bbox":[1,2,3]})", ReadErrorKind::InvalidLength,
         "invalid length 3, expected an array of length 4", "[1"},
        {R"({"type":"imageRegion","bbox":[1,2,3,4,5]})", ReadErrorKind::InvalidLength,
         "invalid length 5, expected an array of length 4", "[1"},
        {R"({"type":"imageRegion","bbox":[1,2,true,4]})", ReadErrorKind::InvalidType,
         "invalid type: boolean `true`, expected f32", "true"},
        {R"({"type":"pdfPageRegion","pageIndex":1,"bbox":null})", ReadErrorKind::InvalidType,
         "invalid type: null, expected an array of length 4", "null"},
        {"true", ReadErrorKind::InvalidType,
         "invalid type: boolean `true`, expected internally tagged enum ReferenceLocator", "true"},
        {"\n  \"wholeSource\"", ReadErrorKind::InvalidType,
         "invalid type: string \"wholeSource\", expected internally tagged enum "
         "ReferenceLocator",
         "\""},
    };
    for (const auto& c : cases) {
        expect_read_error<ReferenceLocator>(c);
    }
}

// The position points at the offending value, not at its key or at the start of the object. Lines
// and columns count from 1.
TEST(ReferenceLocatorTest, PlacesErrorsOnTheirLineAndColumn) {
    // On the third line two blanks and the quoted key fill columns 1 to 13, the colon is 14 and
    // the blank 15, so the minus sign stands at column 16.
    constexpr std::string_view TEXT =
        "{\n  \"type\": \"textSpan\",\n  \"charStart\": -1,\n"
        "  \"charEnd\": 3\n}";
    const auto read = json::read_text<ReferenceLocator>(TEXT);
    // Fatal checks, because the lines after them use the error and its position, which must exist
    // first.
    ASSERT_FALSE(read.has_value());
    ASSERT_TRUE(read.error().position.has_value());
    EXPECT_EQ(read.error().position->line, 3u);
    EXPECT_EQ(read.error().position->column, 16u);
    EXPECT_EQ(read.error().to_string(),
              "invalid value: integer `-1`, expected usize at line 3 column 16");
}

// JSON has no literal for NaN or infinity, so both are written as null, and the difference is
// lost: an infinite coordinate reads back as NaN.
TEST(ReferenceLocatorTest, WritesCoordinatesThatAreNotFiniteAsNullAndReadsThemBackAsNaN) {
    // Only the third coordinate, the width, is finite and has to survive unchanged.
    const ReferenceLocator region = locator::ImageRegion{
        BoundingBox{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    1.0f, -std::numeric_limits<float>::infinity()}};
    const std::string text = written_text(region);
    EXPECT_EQ(text, R"({"type":"imageRegion","bbox":[null,null,1,null]})");
    const auto read = json::read_text<ReferenceLocator>(text);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    const auto& bbox = std::get<locator::ImageRegion>(*read).bbox;
    // Null coordinates inside the array must not be confused with a null "bbox": the box itself is
    // still present.
    ASSERT_TRUE(bbox.has_value());
    // Checked with isnan because NaN is unequal to itself, so comparing whole locators would fail
    // even on a correct read.
    EXPECT_TRUE(std::isnan(bbox->x));
    EXPECT_TRUE(std::isnan(bbox->y));
    EXPECT_EQ(bbox->width, 1.0f);
    EXPECT_TRUE(std::isnan(bbox->height));
    // After the first loss the text is stable: writing the value that was read gives the same
    // nulls again.
    EXPECT_EQ(written_text(*read), text);
}

// Debug text names the alternative and its members in C++ style, without a "type" tag. Whole
// floats keep a decimal (1 is shown as 1.0), a present optional is wrapped in Some(...), and an
// alternative without members is its bare name.
TEST(ReferenceLocatorTest, ShowsEachAlternativeInItsDebugForm) {
    EXPECT_EQ(json::debug_text(ReferenceLocator(locator::TextSpan{0, 12})),
              "TextSpan { char_start: 0, char_end: 12 }");
    EXPECT_EQ(json::debug_text(ReferenceLocator(locator::PdfPageRegion{1, {0, 0, 2.5f, 1}})),
              "PdfPageRegion { page_index: 1, bbox: [0.0, 0.0, 2.5, 1.0] }");
    EXPECT_EQ(json::debug_text(ReferenceLocator(locator::MeetingRecordSection{"s", "見出し"})),
              "MeetingRecordSection { section_id: \"s\", heading: Some(\"見出し\") }");
    EXPECT_EQ(json::debug_text(ReferenceLocator(locator::WholeSource{})), "WholeSource");
}

// The strings are long so that they live on the heap, where a shallow copy would share them; short
// ones could sit inside the object and hide such sharing.
TEST(ReferenceLocatorTest, CopiesShareNothingWithTheirOriginal) {
    // Held by pointer so that the original can be destroyed while the copy lives on.
    auto original = std::make_unique<ReferenceLocator>(
        locator::MeetingRecordSection{"section-with-a-long-identifier-beyond-small-strings",
                                      "a heading long enough to live outside the string object"});
    const ReferenceLocator copy = *original;
    // Changes the original in place, after the copy was taken; the copy must keep the old heading
    // and section id.
    std::get<locator::MeetingRecordSection>(*original).heading->assign("changed");
    std::get<locator::MeetingRecordSection>(*original).section_id.clear();
    EXPECT_EQ(std::get<locator::MeetingRecordSection>(copy).heading,
              "a heading long enough to live outside the string object");
    // Destroys the original before the copy is written out, so the text below can only come from
    // strings that the copy owns.
    original.reset();
    EXPECT_EQ(
        written_text(copy),
        R"({"type":"meetingRecordSection","sectionId":"section-with-a-long-identifier-beyond-small-strings","heading":"a heading long enough to live outside the string object"})");
}

}  // namespace
}  // namespace razuvod::rag
