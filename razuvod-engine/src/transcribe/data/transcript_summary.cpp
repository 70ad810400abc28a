/*
 * Writes a transcript summary as a flat JSON object and describes the same six fields to the type
 * catalogue. The two lists are kept by hand, so a new field must be added to both.
 */
#include "transcribe/data/transcript_summary.hpp"

#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/record_type.hpp"

namespace razuvod::engine {
namespace {

// The units differ by field: `time` is a Unix time in milliseconds held as an integer, while the
// two global bounds are seconds held as doubles.
json::NamedType define_transcript_summary(json::TypeCatalogue& catalogue) {
    return record_type(
        {.name = "TranscriptSummaryV1",
         .module_path = TRANSCRIBE_DATA_MODULE,
         .docs = " 文字起こし要約データ（V1）",
         .serialised_name = "TranscriptSummary"},
        {
            record_field("id", " 要約ID", json::Primitive::I64),
            record_field("time", " 要約のUNIX時間（ミリ秒）", json::Primitive::I64),
            record_field("summary", " 要約テキスト（Markdown）", json::string_type(catalogue)),
            record_field("global_start", " 要約の始まりの時間(秒)", json::Primitive::F64),
            record_field("global_end", " 要約の終わりの時間(秒)", json::Primitive::F64),
            record_field("is_final", " 最終要約かどうか", json::Primitive::Bool),
        });
}

}  // namespace

// Values go out without conversion, so a reader must apply the units itself: 1500 in `time` spans
// as much as 1.5 in `globalStart`. The keys are the camel-case forms of the names in
// define_transcript_summary.
void TranscriptSummaryV1::write_json(json::Writer& writer) const {
    writer.begin_object()
        .key("id")
        .number(id)
        .key("time")
        .number(time)
        .key("summary")
        .string(summary)
        .key("globalStart")
        .number(global_start)
        .key("globalEnd")
        .number(global_end)
        .key("isFinal")
        .boolean(is_final)
        .end_object();
}

// Registered under the "V1" name; the definition itself carries the shorter published name.
json::TypeDescription TranscriptSummaryV1::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(TRANSCRIBE_DATA_MODULE, "TranscriptSummaryV1"),
                           &define_transcript_summary);
}

}  // namespace razuvod::engine
