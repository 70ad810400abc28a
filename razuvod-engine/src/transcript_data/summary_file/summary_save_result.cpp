/*
 * Describes the outcome of a summary save to the JSON layer, both as written values and as type
 * definitions. The status enum is handled by hand through parallel tables indexed by its numeric
 * value, while the result record is written and described from one shared form, which keeps its
 * output and its definition in step.
 */
#include "transcript_data/summary_file/summary_save_result.hpp"

#include <array>

#include "json/record_form.hpp"

namespace razuvod::engine {
namespace {

// In the order of SummaryFileSyncStatus.
constexpr std::array<std::string_view, 3> STATUS_NAMES = {"Synced", "Skipped", "Failed"};
// These are the values actually written. They must equal STATUS_NAMES in lower case, because the
// type definition derives its spelling from those names through the rename rule.
constexpr std::array<std::string_view, 3> STATUS_JSON = {"synced", "skipped", "failed"};
constexpr std::array<std::string_view, 3> STATUS_DOCS = {
    " Markdownとテキストの両方を同期しました。", " 保存先が未設定のため同期を省略しました。",
    " DB保存は成功しましたが、ファイル同期に失敗しました。"};

constexpr auto SAVE_RESULT_FORM = json::record_form<SummarySaveResult>(
    {.name = "SummarySaveResult",
     .module_path = SUMMARY_FILE_MODULE,
     .docs = " 要約のDB保存結果と、補助的なファイル同期の状態です。"},
    json::field("id", &SummarySaveResult::id, " DBへ保存した要約のIDです。"),
    json::field("file_sync", &SummarySaveResult::file_sync,
                " ファイル同期の失敗はDB保存の成功を取り消しません。"));

json::NamedType define_sync_status(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "SummaryFileSyncStatus";
    entry.module_path = SUMMARY_FILE_MODULE;
    entry.docs = " DB保存後の要約ファイルの同期状態です。";
    entry.location = json::SourceLocation::here();
    json::Enumeration body{.attributes = {.rename_all = json::RenameRule::LowerCase}};
    // One index reads both tables, so a new status needs an entry at the same position in the
    // names, the JSON values and the docs.
    for (std::size_t i = 0; i < STATUS_NAMES.size(); ++i) {
        body.variants.push_back(json::Variant{.name = std::string(STATUS_NAMES[i]),
                                              .docs = std::string(STATUS_DOCS[i])});
    }
    entry.body = std::move(body);
    return entry;
}

}  // namespace

void write_json(json::Writer& writer, SummaryFileSyncStatus status) {
    // The enumerator's value is the index: Skipped is 1 and gives "skipped". The status must be
    // one of the declared enumerators, as the index is not checked.
    writer.string(STATUS_JSON[static_cast<std::size_t>(status)]);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<SummaryFileSyncStatus>) {
    return catalogue.named(json::type_identity(SUMMARY_FILE_MODULE, "SummaryFileSyncStatus"),
                           &define_sync_status);
}

void write_json(json::Writer& writer, const SummarySaveResult& result) {
    json::write_record<SAVE_RESULT_FORM>(writer, result);
}

json::TypeDescription SummarySaveResult::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SAVE_RESULT_FORM>(catalogue);
}

}  // namespace razuvod::engine
