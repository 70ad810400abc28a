/*
 * Describes the summary record in one compile-time form and uses that form both to write its JSON
 * and to build its type description, so the two agree on fields and names. It also reads the clock
 * that gives summaries their time.
 */
#include "transcript_data/data/transcript_summary.hpp"

#include <chrono>

#include "json/record_form.hpp"
#include "transcript_data/data/module_paths.hpp"

namespace razuvod::engine {
namespace {

// A member added to the struct has to be added here as well, or it is missing from both the JSON
// and the type description.
constexpr auto TRANSCRIPT_SUMMARY_FORM = json::record_form<TranscriptSummaryV1>(
    {.name = "TranscriptSummaryV1",
     .module_path = TRANSCRIBE_DATA_MODULE,
     .docs = " 文字起こし要約データ（V1）",
     .serialised_name = "TranscriptSummary"},
    json::field("id", &TranscriptSummaryV1::id, " 要約ID"),
    json::field("time", &TranscriptSummaryV1::time, " 要約のUNIX時間（ミリ秒）"),
    json::field("summary", &TranscriptSummaryV1::summary, " 要約テキスト（Markdown）"),
    json::field("global_start", &TranscriptSummaryV1::global_start, " 要約の始まりの時間(秒)"),
    json::field("global_end", &TranscriptSummaryV1::global_end, " 要約の終わりの時間(秒)"),
    json::field("is_final", &TranscriptSummaryV1::is_final, " 最終要約かどうか"));

}  // namespace

void write_json(json::Writer& writer, const TranscriptSummaryV1& summary) {
    json::write_record<TRANSCRIPT_SUMMARY_FORM>(writer, summary);
}

json::TypeDescription TranscriptSummaryV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TRANSCRIPT_SUMMARY_FORM>(catalogue);
}

// This is wall-clock time, so it can step backwards when the system clock is set. The cast drops
// the fraction: 1500.9 ms gives 1500.
std::int64_t TranscriptSummaryV1::time_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace razuvod::engine
