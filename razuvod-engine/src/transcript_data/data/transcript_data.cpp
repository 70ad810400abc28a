/*
 * Writes a whole transcription as JSON and describes its type, both from one constexpr form.
 * Speaker candidates and segments are nested lists whose elements bring their own JSON forms.
 */
#include "transcript_data/data/transcript_data.hpp"

#include "json/record_form.hpp"
#include "transcript_data/data/module_paths.hpp"

namespace razuvod::engine {
namespace {

// Unlisted members would be left out of both the JSON and the type definition. The documentation
// text of the embedding says that it is used only when data is registered; the ID of the stored
// embedding is a separate field.
constexpr auto TRANSCRIPT_DATA_FORM = json::record_form<TranscriptDataV1>(
    {.name = "TranscriptDataV1",
     .module_path = TRANSCRIBE_DATA_MODULE,
     .docs = " 文字起こし全体のデータ（V1）",
     .serialised_name = "TranscriptData"},
    json::field("id", &TranscriptDataV1::id, " 文字起こしID"),
    json::field("device_id", &TranscriptDataV1::device_id, " 文字起こしした音声の入力デバイスID"),
    json::field("embedding", &TranscriptDataV1::embedding,
                " 話者埋め込みベクトル\n データ登録時のみ使用されます"),
    json::field("speaker", &TranscriptDataV1::speaker, " 話者候補のリスト"),
    json::field("transcript", &TranscriptDataV1::transcript, " セグメントのリスト"),
    json::field("embedding_id", &TranscriptDataV1::embedding_id, " 保存された話者埋め込みのID"),
    json::field("lang", &TranscriptDataV1::lang, " 文字起こしの言語"));

}  // namespace

void write_json(json::Writer& writer, const TranscriptDataV1& transcription) {
    json::write_record<TRANSCRIPT_DATA_FORM>(writer, transcription);
}

json::TypeDescription TranscriptDataV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TRANSCRIPT_DATA_FORM>(catalogue);
}

}  // namespace razuvod::engine
