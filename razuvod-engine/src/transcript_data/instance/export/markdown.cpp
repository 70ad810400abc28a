// The summary export in Markdown.

#include "transcript_data/instance/export/summary_selection.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {

// Writes the stored Markdown as it is, without parsing it, so a text the parser refuses fails only
// the exports that render or reduce it.
Result<void> TranscriptInstance::export_summaries_to_markdown(
    const std::filesystem::path& path, const TranscriptSummaryExportConfig& config,
    Location where) {
    return export_joined_summaries(*this, path, config, SummaryTextForm::Markdown, where);
}

}  // namespace razuvod::engine
