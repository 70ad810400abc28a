/*
 * Chooses which of a session's summaries to export and writes them as one joined text.
 * export_joined_summaries runs the whole path: it reads the summaries, filters them by the
 * configuration, joins them as Markdown or plain text, and replaces the file last, so that an
 * earlier failure returns before the file is touched.
 */
#include "transcript_data/instance/export/summary_selection.hpp"

#include <utility>

#include "file/replacement_file.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {

ExportedSummaries select_exported_summaries(std::vector<TranscriptSummaryV1> summaries,
                                            const TranscriptSummaryExportConfig& config) {
    ExportedSummaries selected;
    for (TranscriptSummaryV1& summary : summaries) {
        if (!summary.is_final && config.section_summaries) {
            selected.sections.push_back(std::move(summary));
        } else if (summary.is_final && config.final_summary) {
            // A later final summary overwrites an earlier one, so with input ordered by id the
            // highest id wins.
            selected.final_summary = std::move(summary);
        }
    }
    return selected;
}

Result<std::string> joined_summary_texts(const ExportedSummaries& summaries, SummaryTextForm form,
                                         Location where) {
    std::string joined;
    bool first = true;
    const auto append = [&](const TranscriptSummaryV1& summary) -> Result<void> {
        // The flag, not joined.empty(), decides on the separator, so an empty first text still
        // counts: "" and "b" give a line feed followed by "b".
        if (!std::exchange(first, false)) {
            joined += '\n';
        }
        joined +=
            form == SummaryTextForm::PlainText ? RZ_TRY(summary.get_plain_text()) : summary.summary;
        return {};
    };
    for (const TranscriptSummaryV1& section : summaries.sections) {
        RZ_TRY_AT(where, append(section));
    }
    if (summaries.final_summary) {
        RZ_TRY_AT(where, append(*summaries.final_summary));
    }
    return joined;
}

Result<void> export_joined_summaries(TranscriptInstance& instance,
                                     const std::filesystem::path& path,
                                     const TranscriptSummaryExportConfig& config,
                                     SummaryTextForm form, Location where) {
    const ExportedSummaries summaries = select_exported_summaries(
        RZ_TRY_AT(where, instance.get_all_transcript_summaries()), config);
    const std::string text = RZ_TRY_AT(where, joined_summary_texts(summaries, form));
    return replace_file_contents(path, text, where);
}

}  // namespace razuvod::engine
