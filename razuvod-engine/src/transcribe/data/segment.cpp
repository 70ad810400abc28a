/*
 * Gives a segment three textual forms: JSON, a catalogue definition of that JSON, and a debug
 * string. write_json spells its camel-case keys out, while define_segment lists snake-case names
 * for the rename rule to convert. A field that is added or renamed therefore has to be changed in
 * each of the three.
 */
#include "transcribe/data/segment.hpp"

#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/debug_text.hpp"
#include "transcribe/data/record_type.hpp"

namespace razuvod::engine {
namespace {

// The default camel-case rule maps global_start to "globalStart", the key write_json emits. The
// serialised name drops the "V1".
json::NamedType define_segment(json::TypeCatalogue& catalogue) {
    return record_type(
        {.name = "SegmentV1",
         .module_path = TRANSCRIBE_DATA_MODULE,
         .docs = " 文字起こしのセグメントデータ（V1）",
         .serialised_name = "Segment"},
        {
            record_field("id", " セグメントID", json::Primitive::I64),
            record_field("text", " セグメントのテキスト", json::string_type(catalogue)),
            record_field("start", " 文字起こし音声内での開始時間(秒)", json::Primitive::F64),
            record_field("end", " 文字起こし音声内での終了時間(秒)", json::Primitive::F64),
            record_field("global_start", " セッション全体での開始時間(秒)", json::Primitive::F64),
            record_field("global_end", " セッション全体での終了時間(秒)", json::Primitive::F64),
        });
}

}  // namespace

// Writes the keys in the field order of define_segment, with times as stored, in seconds.
void SegmentV1::write_json(json::Writer& writer) const {
    writer.begin_object()
        .key("id")
        .number(id)
        .key("text")
        .string(text)
        .key("start")
        .number(start)
        .key("end")
        .number(end)
        .key("globalStart")
        .number(global_start)
        .key("globalEnd")
        .number(global_end)
        .end_object();
}

// Keeps the C++ names, unlike the JSON: the type shows its "V1" and the fields stay in snake case,
// so a segment with id 7 begins "SegmentV1 { id: 7, text: ".
std::string SegmentV1::debug_text() const {
    std::string out = "SegmentV1 { id: " + std::to_string(id) + ", text: ";
    append_debug_string(out, text);
    out += ", start: ";
    append_debug_float(out, start);
    out += ", end: ";
    append_debug_float(out, end);
    out += ", global_start: ";
    append_debug_float(out, global_start);
    out += ", global_end: ";
    append_debug_float(out, global_end);
    out += " }";
    return out;
}

// Hands the catalogue the builder as a function pointer together with the key, instead of building
// the definition here.
json::TypeDescription SegmentV1::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(TRANSCRIBE_DATA_MODULE, "SegmentV1"), &define_segment);
}

}  // namespace razuvod::engine
