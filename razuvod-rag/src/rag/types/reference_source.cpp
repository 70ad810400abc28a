/*
 * Describes the kinds of source once, as constant field tables, and takes the JSON, the debug text
 * and the front-end type of ReferenceSource from them. SOURCE_FORM joins the tables, and the
 * functions at the end hand it on as a template argument, so writing and reading cannot drift
 * apart. Renaming or moving a field changes the JSON too.
 */
#include "rag/types/reference_source.hpp"

#include "json/tagged_form.hpp"
#include "rag/types/module_path.hpp"

namespace razuvod::rag {
namespace {

// A file without chat source or MIME type still has all its keys:
// {"type":"file","sourceId":null,"name":"a","path":"/a.txt","mimeType":null}.
constexpr auto FILE_SOURCE_FORM = json::record_form<source::File>(
    {.name = "File", .docs = " ローカルファイル"},
    json::field("source_id", &source::File::source_id, " RAG チャットソースのID"),
    json::field("name", &source::File::name, " 表示名"),
    json::field("path", &source::File::path, " ドキュメントファイルのパス"),
    json::field("mime_type", &source::File::mime_type, " ファイルの MIME タイプ"));

constexpr auto TRANSCRIPT_FORM = json::record_form<source::Transcript>(
    {.name = "Transcript", .docs = " 文字起こし履歴のエントリ"},
    json::field("transcript_id", &source::Transcript::transcript_id, " 文字起こし履歴エントリのID"),
    json::field("title", &source::Transcript::title, " 表示タイトル"),
    json::field("audio_path", &source::Transcript::audio_path, " 対応する音声ファイルのパス"));

// The optional transcript_id stands between two required members and keeps that place as null when
// unknown, so title stays the third member in the array form.
constexpr auto MEETING_RECORD_FORM = json::record_form<source::MeetingRecord>(
    {.name = "MeetingRecord", .docs = " 議事録"},
    json::field("meeting_record_id", &source::MeetingRecord::meeting_record_id, " 議事録のID"),
    json::field("transcript_id", &source::MeetingRecord::transcript_id,
                " 議事録の元になった文字起こし履歴エントリのID"),
    json::field("title", &source::MeetingRecord::title, " 表示タイトル"));

// Carries no path, unlike File: the attachment is identified by its id.
constexpr auto CHAT_ATTACHMENT_FORM = json::record_form<source::ChatAttachment>(
    {.name = "ChatAttachment", .docs = " チャットに添付されたファイル・画像など"},
    json::field("attachment_id", &source::ChatAttachment::attachment_id, " 添付のID"),
    json::field("name", &source::ChatAttachment::name, " 表示名"),
    json::field("mime_type", &source::ChatAttachment::mime_type, " 添付の MIME タイプ"));

constexpr auto EXTERNAL_FORM = json::record_form<source::External>(
    {.name = "External", .docs = " 外部 URI"},
    json::field("uri", &source::External::uri, " 参照先の URI"),
    json::field("title", &source::External::title, " 表示タイトル"));

// Same order as the variant's alternatives; a new kind of source has to be added in both places.
// The adjacent docs literals join into one text of three lines.
constexpr auto SOURCE_FORM = json::tagged_form<ReferenceSource>(
    {.name = "ReferenceSource",
     .module_path = RAG_TYPES_MODULE,
     .docs = " 参照元の種類。\n"
             " 参照元そのものと、その中の位置とを分けて持つ検索層の標準内部表現。\n"
             " 検索対象をテキストチャンクに限らないためのもの。"},
    FILE_SOURCE_FORM, TRANSCRIPT_FORM, MEETING_RECORD_FORM, CHAT_ATTACHMENT_FORM, EXTERNAL_FORM);

}  // namespace

json::TypeDescription ReferenceSource::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<SOURCE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const ReferenceSource& source) {
    json::write_tagged<SOURCE_FORM>(writer, source);
}

json::ReadResult<ReferenceSource> read_json(const json::Tree& value, json::As<ReferenceSource>) {
    return json::read_tagged<SOURCE_FORM>(value);
}

// The leading tag settles which alternative the following members belong to.
bool read_json_text(json::TextCursor& cursor, ReferenceSource& out) {
    return json::read_tagged_text<SOURCE_FORM>(cursor, out);
}

bool check_written_text(json::WrittenScan& scan, json::As<ReferenceSource>) {
    return json::check_written_tagged<SOURCE_FORM>(scan);
}

void write_debug(std::string& out, const ReferenceSource& source) {
    json::write_tagged_debug<SOURCE_FORM>(out, source);
}

}  // namespace razuvod::rag
