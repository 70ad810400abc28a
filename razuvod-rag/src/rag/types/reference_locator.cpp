/*
 * Describes the alternatives of ReferenceLocator once, as constant field tables, and takes every
 * outside form of a locator from them: the JSON text, both ways of reading it, the check of
 * written text, the debug text and the front-end type. The tables are joined into LOCATOR_FORM,
 * which the functions at the end pass on as a template argument. A changed field name or field
 * order therefore changes what is written and what is accepted together, and JSON written earlier
 * may no longer be read.
 */
#include "rag/types/reference_locator.hpp"

#include "json/tagged_form.hpp"
#include "rag/types/module_path.hpp"

namespace razuvod::rag {
namespace {

// Character counts and page numbers are the platform's size type.
constexpr json::FieldOptions SIZE = json::SIZE_FIELD;

// Field names are given in snake case: the debug text shows them so, while JSON turns char_start
// into charStart. The range 0 to 12 covers characters 0 to 11.
constexpr auto TEXT_SPAN_FORM = json::record_form<locator::TextSpan>(
    {.name = "TextSpan", .docs = " テキストファイルなどの文字範囲"},
    json::field("char_start", &locator::TextSpan::char_start, " 開始文字オフセット", SIZE),
    json::field("char_end", &locator::TextSpan::char_end, " 終了文字オフセット", SIZE));

// The field order is also the order of the array form: ["pdfPageTextSpan",3,0,12] is the first
// twelve characters of the third page.
constexpr auto PDF_PAGE_TEXT_SPAN_FORM = json::record_form<locator::PdfPageTextSpan>(
    {.name = "PdfPageTextSpan", .docs = " PDF ページ内テキストの文字範囲"},
    json::field("page_index", &locator::PdfPageTextSpan::page_index, " 1-origin ページ番号。",
                SIZE),
    json::field("char_start", &locator::PdfPageTextSpan::char_start,
                " ページ内の開始文字オフセット", SIZE),
    json::field("char_end", &locator::PdfPageTextSpan::char_end, " ページ内の終了文字オフセット",
                SIZE));

// Offsets start again at 0 in each paragraph, so they mean nothing without para_index.
constexpr auto DOCX_PARAGRAPH_TEXT_SPAN_FORM = json::record_form<locator::DocxParagraphTextSpan>(
    {.name = "DocxParagraphTextSpan", .docs = " DOCX 段落内テキストの文字範囲"},
    json::field("para_index", &locator::DocxParagraphTextSpan::para_index, " 1-origin 段落番号。",
                SIZE),
    json::field("char_start", &locator::DocxParagraphTextSpan::char_start,
                " 段落内の開始文字オフセット", SIZE),
    json::field("char_end", &locator::DocxParagraphTextSpan::char_end,
                " 段落内の終了文字オフセット", SIZE));

// The rectangle is required here, unlike in ImageRegion.
constexpr auto PDF_PAGE_REGION_FORM = json::record_form<locator::PdfPageRegion>(
    {.name = "PdfPageRegion", .docs = " PDF ページ上の矩形領域"},
    json::field("page_index", &locator::PdfPageRegion::page_index, " 1-origin ページ番号。", SIZE),
    json::field("bbox", &locator::PdfPageRegion::bbox, " 矩形 [x, y, width, height]"));

// Without a rectangle the key is still written: {"type":"imageRegion","bbox":null}.
constexpr auto IMAGE_REGION_FORM = json::record_form<locator::ImageRegion>(
    {.name = "ImageRegion", .docs = " 画像内の矩形領域"},
    json::field("bbox", &locator::ImageRegion::bbox,
                " 矩形 [x, y, width, height]。値がなければ画像全体を指す"));

// Times are 64-bit on every platform, so they do without the SIZE option that the offsets need.
constexpr auto TIME_RANGE_FORM = json::record_form<locator::TimeRange>(
    {.name = "TimeRange", .docs = " 音声・動画の時間範囲"},
    json::field("start_ms", &locator::TimeRange::start_ms, " 開始時刻（ミリ秒）"),
    json::field("end_ms", &locator::TimeRange::end_ms, " 終了時刻（ミリ秒）"));

// The two times are optional independently of each other, so a range can be named by its segment
// ids alone; a missing time is written as null and keeps its place.
constexpr auto TRANSCRIPT_SEGMENT_RANGE_FORM = json::record_form<locator::TranscriptSegmentRange>(
    {.name = "TranscriptSegmentRange", .docs = " 文字起こしセグメントの範囲"},
    json::field("start_segment_id", &locator::TranscriptSegmentRange::start_segment_id,
                " 最初のセグメントのID"),
    json::field("end_segment_id", &locator::TranscriptSegmentRange::end_segment_id,
                " 最後のセグメントのID"),
    json::field("start_ms", &locator::TranscriptSegmentRange::start_ms, " 開始時刻（ミリ秒）"),
    json::field("end_ms", &locator::TranscriptSegmentRange::end_ms, " 終了時刻（ミリ秒）"));

constexpr auto MEETING_RECORD_SECTION_FORM = json::record_form<locator::MeetingRecordSection>(
    {.name = "MeetingRecordSection", .docs = " 議事録のセクション"},
    json::field("section_id", &locator::MeetingRecordSection::section_id, " セクションのID"),
    json::field("heading", &locator::MeetingRecordSection::heading, " セクションの見出し"));

// With no fields, the JSON is the tag alone: {"type":"wholeSource"}.
constexpr auto WHOLE_SOURCE_FORM = json::record_form<locator::WholeSource>(
    {.name = "WholeSource", .docs = " 参照元ドキュメント全体"});

// Lists the forms in the order of the variant's alternatives. A new alternative needs its form
// here as well as its place in the variant.
constexpr auto LOCATOR_FORM = json::tagged_form<ReferenceLocator>(
    {.name = "ReferenceLocator", .module_path = RAG_TYPES_MODULE, .docs = " 参照元の中の位置"},
    TEXT_SPAN_FORM, PDF_PAGE_TEXT_SPAN_FORM, DOCX_PARAGRAPH_TEXT_SPAN_FORM, PDF_PAGE_REGION_FORM,
    IMAGE_REGION_FORM, TIME_RANGE_FORM, TRANSCRIPT_SEGMENT_RANGE_FORM, MEETING_RECORD_SECTION_FORM,
    WHOLE_SOURCE_FORM);

}  // namespace

json::TypeDescription ReferenceLocator::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<LOCATOR_FORM>(catalogue);
}

void write_json(json::Writer& writer, const ReferenceLocator& locator) {
    json::write_tagged<LOCATOR_FORM>(writer, locator);
}

json::ReadResult<ReferenceLocator> read_json(const json::Tree& value, json::As<ReferenceLocator>) {
    return json::read_tagged<LOCATOR_FORM>(value);
}

// With the tag in front, the alternative is known before its members are met; an object with its
// tag elsewhere has to go through read_json.
bool read_json_text(json::TextCursor& cursor, ReferenceLocator& out) {
    return json::read_tagged_text<LOCATOR_FORM>(cursor, out);
}

// Neither takes nor fills a locator: the unnamed argument just selects this overload.
bool check_written_text(json::WrittenScan& scan, json::As<ReferenceLocator>) {
    return json::check_written_tagged<LOCATOR_FORM>(scan);
}

void write_debug(std::string& out, const ReferenceLocator& locator) {
    json::write_tagged_debug<LOCATOR_FORM>(out, locator);
}

}  // namespace razuvod::rag
