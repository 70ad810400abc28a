/*
 * Writes a whole transcript as nested JSON and describes that shape to the catalogue. Speaker
 * candidates and segments write themselves through the same writer, between the array calls made
 * here. The definition asks those types for their own definitions in the same way, passing the
 * catalogue on. An absent embedding, embedding id or language becomes null, while an empty list
 * stays an array.
 */
#include "transcribe/data/transcript_data.hpp"

#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/record_type.hpp"

namespace razuvod::engine {
namespace {

// Lists the fields in the order write_json emits them. The nullable ones are those for which
// write_json has a null branch.
json::NamedType define_transcript_data(json::TypeCatalogue& catalogue) {
    return record_type(
        {.name = "TranscriptDataV1",
         .module_path = TRANSCRIBE_DATA_MODULE,
         .docs = " 文字起こし全体のデータ（V1）",
         .serialised_name = "TranscriptData"},
        {
            record_field("id", " 文字起こしID", json::Primitive::I64),
            record_field("device_id", " 文字起こしした音声の入力デバイスID", json::Primitive::I64),
            record_field(
                "embedding", " 話者埋め込みベクトル\n データ登録時のみ使用されます",
                json::TypeDescription::nullable(json::list_type(catalogue, json::Primitive::F32))),
            record_field("speaker", " 話者候補のリスト",
                         json::list_type(catalogue, SpeakerProbV1::type_definition(catalogue))),
            record_field("transcript", " セグメントのリスト",
                         json::list_type(catalogue, SegmentV1::type_definition(catalogue))),
            record_field("embedding_id", " 保存された話者埋め込みのID",
                         json::TypeDescription::nullable(json::Primitive::I64)),
            record_field("lang", " 文字起こしの言語",
                         json::TypeDescription::nullable(language_type_definition(catalogue))),
        });
}

}  // namespace

void TranscriptDataV1::write_json(json::Writer& writer) const {
    writer.begin_object().key("id").number(id).key("deviceId").number(device_id);

    writer.key("embedding");
    // Absent and empty differ: no embedding gives null, an embedding without values gives [].
    if (embedding) {
        writer.begin_array();
        for (const float value : *embedding) {
            writer.number(value);
        }
        writer.end_array();
    } else {
        writer.null();
    }

    // The array is opened and closed even without candidates, so readers get [] and need no null
    // case.
    writer.key("speaker").begin_array();
    for (const SpeakerProbV1& candidate : speaker) {
        candidate.write_json(writer);
    }
    writer.end_array();

    writer.key("transcript").begin_array();
    for (const SegmentV1& segment : transcript) {
        segment.write_json(writer);
    }
    writer.end_array();

    writer.key("embeddingId");
    // Tests presence, not the value, so a stored id of 0 is written as 0.
    if (embedding_id) {
        writer.number(*embedding_id);
    } else {
        writer.null();
    }

    writer.key("lang");
    if (lang) {
        // The prefix reaches the free overload for the language, which the member write_json hides
        // here.
        engine::write_json(writer, *lang);
    } else {
        writer.null();
    }
    writer.end_object();
}

json::TypeDescription TranscriptDataV1::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(TRANSCRIBE_DATA_MODULE, "TranscriptDataV1"),
                           &define_transcript_data);
}

}  // namespace razuvod::engine
