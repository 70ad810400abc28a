/*
 * Describes the folder ingestion records to the JSON layer and does the arithmetic on load
 * reports. Each record has one constexpr form listing its fields, and a macro at the end turns
 * that form into the type definition, the JSON writer and reader and the debug writer, so these
 * cannot disagree on names or order. Between them, merge folds one report into another, summary
 * reduces a report to counts, and file_issue builds the entries that go into the skipped and
 * failed lists.
 */
#include "rag/ingest/source/ingest_report.hpp"

#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "json/record_form.hpp"

namespace razuvod::rag::ingest {
namespace {

// Goes into every form as the module path of the registered type name. It differs from the C++
// namespace, so renaming the namespace must not change it.
constexpr std::string_view MODULE = "razuvod_rag::ingest::source";

// The order of the fields here is the order of the written keys, and of the values when a record
// is given as an array, so moving a line changes the format.
constexpr auto ISSUE_FORM = json::record_form<IngestFileIssue>(
    {.name = "IngestFileIssue",
     .module_path = MODULE,
     .docs = " ファイルが読み込めなかった、または索引対象になる本文が無かった理由。"},
    json::field("path", &IngestFileIssue::path, " 絶対パス。"),
    json::field("ext", &IngestFileIssue::ext, " 拡張子。"),
    json::field("reason", &IngestFileIssue::reason, " 機械判定用の理由コード。"),
    json::field("message", &IngestFileIssue::message, " 表示用の説明。"));

constexpr auto ENCODING_FORM = json::record_form<IngestDetectedEncoding>(
    {.name = "IngestDetectedEncoding",
     .module_path = MODULE,
     .docs = " テキストファイルで検出された文字コード。"},
    json::field("path", &IngestDetectedEncoding::path, " 絶対パス。"),
    json::field("ext", &IngestDetectedEncoding::ext, " 拡張子。"),
    json::field("encoding", &IngestDetectedEncoding::encoding, " 検出・採用された文字コード。"));

constexpr auto PAGE_ISSUE_FORM = json::record_form<IngestPageIssue>(
    {.name = "IngestPageIssue",
     .module_path = MODULE,
     .docs = " 内容を読めず索引から除いたPDFのページ。"},
    json::field("path", &IngestPageIssue::path, " 絶対パス。"),
    json::field("ext", &IngestPageIssue::ext, " 拡張子。"),
    json::field("page_index", &IngestPageIssue::page_index, " 1始まりのページ番号。"),
    json::field("message", &IngestPageIssue::message, " 表示用の説明。"));

// Only unreadable_pages is marked defaulted: input without it reads as an empty list, which keeps
// older reports readable. A field added later needs the same mark for that to stay true.
constexpr auto REPORT_FORM = json::record_form<IngestLoadReport>(
    {.name = "IngestLoadReport",
     .module_path = MODULE,
     .docs = " ディレクトリインジェスト時の読み込み診断。"},
    json::field("total_files", &IngestLoadReport::total_files, " 処理対象候補ファイル数。"),
    json::field("indexed_files", &IngestLoadReport::indexed_files,
                " 少なくとも1つの `Document` を生成できたファイル数。"),
    json::field("skipped_files", &IngestLoadReport::skipped_files,
                " 本文が空、抽出可能テキスト無しなどでスキップしたファイル。"),
    json::field("failed_files", &IngestLoadReport::failed_files,
                " 読み込み・抽出に失敗したファイル。"),
    json::field("detected_encodings", &IngestLoadReport::detected_encodings,
                " テキストファイルで採用した文字コード。"),
    json::field("unreadable_pages", &IngestLoadReport::unreadable_pages,
                " 索引したPDFのうち、内容を読めず除いたページ。", {.defaulted = true}));

constexpr auto COUNT_FORM = json::record_form<IngestEncodingCount>(
    {.name = "IngestEncodingCount", .module_path = MODULE, .docs = " 文字コードごとの検出件数。"},
    json::field("encoding", &IngestEncodingCount::encoding, " 検出・採用された文字コード。"),
    json::field("count", &IngestEncodingCount::count, " 件数。"));

constexpr auto SUMMARY_FORM = json::record_form<IngestLoadReportSummary>(
    {.name = "IngestLoadReportSummary",
     .module_path = MODULE,
     .docs = " ソース一覧向けの軽量な読み込み診断サマリ。"},
    json::field("total_files", &IngestLoadReportSummary::total_files, " 処理対象候補ファイル数。"),
    json::field("indexed_files", &IngestLoadReportSummary::indexed_files,
                " 少なくとも1つの `Document` を生成できたファイル数。"),
    json::field("skipped_file_count", &IngestLoadReportSummary::skipped_file_count,
                " 本文が空、抽出可能テキスト無しなどでスキップしたファイル数。"),
    json::field("failed_file_count", &IngestLoadReportSummary::failed_file_count,
                " 読み込み・抽出に失敗したファイル数。"),
    json::field("detected_encoding_counts", &IngestLoadReportSummary::detected_encoding_counts));

// Moves the elements but does not clear `from`, which keeps its size with moved-from entries. The
// two must be different vectors, since insert may not be given iterators into its own vector.
template <typename T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Entries are not deduplicated, and `other` is spent afterwards. Reports with 3 files (2 indexed)
// and 4 files (4 indexed) merge into 7 files, 6 indexed. A report must not be merged into itself.
void IngestLoadReport::merge(IngestLoadReport&& other) {
    total_files += other.total_files;
    indexed_files += other.indexed_files;
    append(skipped_files, std::move(other.skipped_files));
    append(failed_files, std::move(other.failed_files));
    append(detected_encodings, std::move(other.detected_encodings));
    append(unreadable_pages, std::move(other.unreadable_pages));
}

// Unreadable pages have no count in the summary. Encodings detected as UTF-8, Shift_JIS, UTF-8
// become Shift_JIS 1, then UTF-8 2.
IngestLoadReportSummary IngestLoadReport::summary() const {
    // std::string compares as unsigned bytes, so the map orders labels by their UTF-8 bytes.
    std::map<std::string, std::uint64_t, std::less<>> counts;
    for (const IngestDetectedEncoding& entry : detected_encodings) {
        // A label seen for the first time is inserted with a count of zero before the increment.
        ++counts[entry.encoding];
    }
    IngestLoadReportSummary result{.total_files = total_files,
                                   .indexed_files = indexed_files,
                                   .skipped_file_count = skipped_files.size(),
                                   .failed_file_count = failed_files.size()};
    result.detected_encoding_counts.reserve(counts.size());
    for (auto& [encoding, count] : counts) {
        // The label is copied, because map keys are const and cannot be moved from.
        result.detected_encoding_counts.push_back({encoding, count});
    }
    return result;
}

IngestFileIssue file_issue(std::string path, std::string ext, std::string_view reason,
                           std::string_view message) {
    // The explicit std::string selects the overload below; passing the view itself would call this
    // function again without end.
    return file_issue(std::move(path), std::move(ext), reason, std::string(message));
}

IngestFileIssue file_issue(std::string path, std::string ext, std::string_view reason,
                           std::string&& message) {
    // Positional initialization of four strings: reordering the members of IngestFileIssue would
    // still compile but put the values in the wrong fields.
    return {std::move(path), std::move(ext), std::string(reason), std::move(message)};
}

// FORM is used as a template argument, so it must be a constexpr object. The unnamed json::As
// parameter of read_json carries no data; it tells the overloads apart, as they all take the same
// Tree.
#define RZ_INGEST_RECORD(Type, FORM)                                                    \
    json::TypeDescription Type::type_definition(json::TypeCatalogue& catalogue) {       \
        return json::record_type_definition<FORM>(catalogue);                           \
    }                                                                                   \
    void write_json(json::Writer& writer, const Type& value) {                          \
        json::write_record<FORM>(writer, value);                                        \
    }                                                                                   \
    json::ReadResult<Type> read_json(const json::Tree& value, json::As<Type>) {         \
        return json::read_record<FORM>(value);                                          \
    }                                                                                   \
    void write_debug(std::string& out, const Type& value) {                             \
        json::write_record_debug<FORM>(out, value);                                     \
    }

RZ_INGEST_RECORD(IngestFileIssue, ISSUE_FORM)
RZ_INGEST_RECORD(IngestDetectedEncoding, ENCODING_FORM)
RZ_INGEST_RECORD(IngestPageIssue, PAGE_ISSUE_FORM)
RZ_INGEST_RECORD(IngestLoadReport, REPORT_FORM)
RZ_INGEST_RECORD(IngestEncodingCount, COUNT_FORM)
RZ_INGEST_RECORD(IngestLoadReportSummary, SUMMARY_FORM)

#undef RZ_INGEST_RECORD

}  // namespace razuvod::rag::ingest
