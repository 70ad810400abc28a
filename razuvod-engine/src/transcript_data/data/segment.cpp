/*
 * Ties the segment record to its JSON text, debug text and type definition. One constexpr form
 * lists the fields, and the three functions each pass it as a template argument to the json
 * helpers, so output and published type cannot drift apart.
 */
#include "transcript_data/data/segment.hpp"

#include "json/record_form.hpp"
#include "transcript_data/data/module_paths.hpp"

namespace razuvod::engine {
namespace {

// A new member of the struct reaches the outputs only when it is listed here too. The order of the
// entries is the order in which the fields are written.
constexpr auto SEGMENT_FORM = json::record_form<SegmentV1>(
    {.name = "SegmentV1",
     .module_path = TRANSCRIBE_DATA_MODULE,
     .docs = " 文字起こしのセグメントデータ（V1）",
     .serialised_name = "Segment"},
    json::field("id", &SegmentV1::id, " セグメントID"),
    json::field("text", &SegmentV1::text, " セグメントのテキスト"),
    json::field("start", &SegmentV1::start, " 文字起こし音声内での開始時間(秒)"),
    json::field("end", &SegmentV1::end, " 文字起こし音声内での終了時間(秒)"),
    json::field("global_start", &SegmentV1::global_start, " セッション全体での開始時間(秒)"),
    json::field("global_end", &SegmentV1::global_end, " セッション全体での終了時間(秒)"));

}  // namespace

void write_json(json::Writer& writer, const SegmentV1& segment) {
    json::write_record<SEGMENT_FORM>(writer, segment);
}

void write_debug(std::string& out, const SegmentV1& segment) {
    json::write_record_debug<SEGMENT_FORM>(out, segment);
}

json::TypeDescription SegmentV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SEGMENT_FORM>(catalogue);
}

}  // namespace razuvod::engine
