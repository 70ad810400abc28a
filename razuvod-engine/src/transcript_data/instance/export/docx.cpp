// The transcript and summary exports as word-processor documents.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "file/replacement_file.hpp"
#include "transcript_data/instance/export/summary_selection.hpp"
#include "transcript_data/instance/export/transcriptions_for_export.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "util/docx/docx_writer.hpp"
#include "util/markdown/docx_paragraphs.hpp"

namespace razuvod::engine {
namespace {

// These go into size_half_points, so 28 is 14 pt, 20 is 10 pt and 16 is 8 pt.
constexpr unsigned TITLE_SIZE = 28;
constexpr unsigned HEADING_SIZE = 20;
constexpr unsigned SECTION_SIZE = 16;

DocxRun run(std::string text, bool bold = false,
            std::optional<unsigned> size_half_points = std::nullopt, bool italic = false) {
    DocxRun made;
    made.text = std::move(text);
    made.bold = bold;
    made.italic = italic;
    made.size_half_points = size_half_points;
    return made;
}

// A paragraph of one run.
DocxParagraph paragraph(std::string text, bool bold = false,
                        std::optional<unsigned> size_half_points = std::nullopt,
                        bool italic = false) {
    DocxParagraph made;
    made.runs.push_back(run(std::move(text), bold, size_half_points, italic));
    return made;
}

// A paragraph with no runs, used as a blank line between blocks.
DocxParagraph empty_paragraph() {
    return DocxParagraph{};
}

// The local date and time now, "2025年01月31日 09:05".
std::string local_time_now() {
    return fmt::format("{:%Y年%m月%d日 %H:%M}", fmt::localtime(std::time(nullptr)));
}

// "HH:MM:SS" of a time truncated to whole seconds; hours are not wrapped.
std::string docx_clock(double seconds) {
    const auto whole = static_cast<std::int64_t>(seconds);
    // 3725.9 becomes 3725 whole seconds: 3725 / 3600 = 1, 3725 % 3600 / 60 = 2 and 3725 % 60 = 5,
    // giving 01:02:05. The width of two is a minimum, so 100 hours print as 100:00:00.
    return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole % 3600 / 60, whole % 60);
}

// "MM:SS" of a time truncated to whole seconds; minutes are not wrapped into hours.
std::string minutes_clock(double seconds) {
    const auto whole = static_cast<std::int64_t>(seconds);
    // 3725.9 gives 62:05, where docx_clock gives 01:02:05.
    return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

// The title names the parts asked for, whether or not the session has them; with neither it falls
// back to the general 要約.
std::string_view summary_title(const TranscriptSummaryExportConfig& config) {
    if (config.section_summaries && config.final_summary) {
        return "議事録・最終要約";
    }
    if (config.section_summaries) {
        return "議事録";
    }
    return config.final_summary ? "最終要約" : "要約";
}

// Renders the whole text before touching paragraphs, so a text that fails to render leaves the
// list as it was. The rendered paragraphs are moved, not copied.
Result<void> append_markdown(std::vector<DocxParagraph>& paragraphs, std::string_view markdown) {
    std::vector<DocxParagraph> rendered = RZ_TRY(markdown_to_docx_paragraphs(markdown));
    paragraphs.insert(paragraphs.end(), std::make_move_iterator(rendered.begin()),
                      std::make_move_iterator(rendered.end()));
    return {};
}

// Builds the complete package in memory first, so a failure there returns before the file at path
// is replaced.
Result<void> write_document(const std::filesystem::path& path,
                            std::span<const DocxParagraph> paragraphs, Location where) {
    const std::string package = RZ_TRY_AT(where, docx_package(paragraphs));
    return replace_file_contents(path, package, where);
}

}  // namespace

Result<void> TranscriptInstance::export_to_docx(const std::filesystem::path& path, Location where) {
    std::vector<DocxParagraph> paragraphs{
        paragraph("文字起こし", true, TITLE_SIZE),
        paragraph(fmt::format("日時: {}", local_time_now())),
        empty_paragraph(),
    };
    const std::vector<SpeakerV1> speakers = RZ_TRY_AT(where, get_all_speakers());
    const std::vector<TranscriptDataV1> transcriptions =
        RZ_TRY_AT(where, transcriptions_for_export());
    for (const TranscriptDataV1& transcription : transcriptions) {
        // Skipped so that no label appears without text.
        if (transcription.transcript.empty()) {
            continue;
        }
        const ExportSpeaker speaker = export_speaker(transcription, speakers);
        // Any null name prints as 不明; speaker.assigned is not consulted, unlike in the label of
        // the text export.
        const std::string_view name =
            speaker.name != nullptr ? std::string_view(*speaker.name) : "不明";
        DocxParagraph line;
        // Label and text are two runs of one paragraph, so that only the label is bold, as in
        // "[01:02:05] name: " followed by the plain text.
        line.runs.push_back(run(
            fmt::format("[{}] {}: ", docx_clock(transcription_start(transcription)), name), true));
        line.runs.push_back(run(transcription.manuscript_text()));
        paragraphs.push_back(std::move(line));
        paragraphs.push_back(empty_paragraph());
    }
    return write_document(path, paragraphs, where);
}

Result<void> TranscriptInstance::export_summaries_to_docx(
    const std::filesystem::path& path, const TranscriptSummaryExportConfig& config,
    Location where) {
    // Summaries the configuration leaves out are already dropped here; the flags tested below
    // decide which headings and notices appear.
    const ExportedSummaries summaries =
        select_exported_summaries(RZ_TRY_AT(where, get_all_transcript_summaries()), config);
    std::vector<DocxParagraph> paragraphs{
        paragraph(std::string(summary_title(config)), true, TITLE_SIZE),
        paragraph(fmt::format("生成日時: {}", local_time_now())),
        empty_paragraph(),
    };
    if (config.section_summaries) {
        paragraphs.push_back(paragraph("議事録", true, HEADING_SIZE));
        // The heading stays even when there is nothing under it, with a notice in place of the
        // sections.
        if (summaries.sections.empty()) {
            paragraphs.push_back(paragraph("議事録がありません。"));
        }
        for (std::size_t i = 0; i < summaries.sections.size(); ++i) {
            const TranscriptSummaryV1& section = summaries.sections[i];
            // Numbered from 1 by position among the exported sections, not by a stored id.
            paragraphs.push_back(
                paragraph(fmt::format("セクション {}", i + 1), true, SECTION_SIZE));
            // The arguments after the text mean not bold, no set size, italic.
            paragraphs.push_back(
                paragraph(fmt::format("時間: {} - {}", minutes_clock(section.global_start),
                                      minutes_clock(section.global_end)),
                          false, std::nullopt, true));
            // One section that cannot be rendered ends the export here, before the file is
            // written.
            RZ_TRY_AT(where, append_markdown(paragraphs, section.summary));
            paragraphs.push_back(empty_paragraph());
        }
    }
    if (config.final_summary) {
        paragraphs.push_back(paragraph("最終要約", true, HEADING_SIZE));
        if (summaries.final_summary) {
            RZ_TRY_AT(where, append_markdown(paragraphs, summaries.final_summary->summary));
            paragraphs.push_back(empty_paragraph());
        } else {
            paragraphs.push_back(paragraph("最終要約がありません。"));
        }
    }
    // With neither part selected the document still gets a body: this notice, after the title and
    // date.
    if (!config.section_summaries && !config.final_summary) {
        paragraphs.push_back(
            paragraph("要約データがありません。文字起こし完了後に要約を生成してください。"));
    }
    return write_document(path, paragraphs, where);
}

}  // namespace razuvod::engine
