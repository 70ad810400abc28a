/*
 * Checks the export of stored summaries as Markdown, plain text and Word documents. Each test
 * fills a new instance in a temporary folder through store_summaries, exports with the two
 * selection flags, and reads the file back. Expected texts are built from the same constants with
 * the project's Markdown converters, so the tests pin selection, order, headings and joining
 * rather than the conversion rules. The last test breaks the database to check that a failed
 * export leaves the folder as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export_fixture.hpp"
#include "office_files.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "util/markdown/docx_paragraphs.hpp"
#include "util/markdown/plain_text.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using ExportFormat = TranscriptSummaryExportFormat;

// The samples contain a heading, a list item and bold text, so the Markdown and the plain-text
// export differ.
constexpr std::string_view FIRST = "# 前半\n- 点A";
constexpr std::string_view SECOND = "後半 **重要**";
constexpr std::string_view OLD_FINAL = "最終 1";
constexpr std::string_view FINAL = "## 最終 2";

class SummaryExportTest : public ::testing::Test {
  protected:
    SummaryExportTest()
        : instance_(ok(TranscriptInstance::create(folder_.path() / TRANSCRIPT_DATA_FILE_NAME))) {}

    void store(std::string_view text, double start, double end, bool is_final) {
        ok(instance_.add_transcript_summary(TranscriptSummaryV1{.summary = std::string(text),
                                                                .global_start = start,
                                                                .global_end = end,
                                                                .is_final = is_final}));
    }

    // Two sections and, with `finals`, two final summaries of which the later one counts.
    void store_summaries(bool finals) {
        // The times are chosen for rounding: 75.4 s must show as 01:15, and 3599.9 s as 59:59
        // rather than 60:00.
        store(FIRST, 0.0, 75.4, false);
        if (finals) {
            // Stored between the two sections, so the export has to sort finals from sections and
            // cannot rely on the order of insertion.
            store(OLD_FINAL, 0.0, 0.0, true);
        }
        store(SECOND, 3599.9, 4500.0, false);
        if (finals) {
            store(FINAL, 0.0, 0.0, true);
        }
    }

    // Every call writes to the same path and replaces the previous export, so a test has to read
    // the file before it exports again.
    fs::path exported(ExportFormat format, bool sections, bool final_summary) {
        const fs::path path = folder_.path() / "summaries.out";
        ok(instance_.export_summaries(path, {format, sections, final_summary}));
        return path;
    }

    // Declared before instance_, because the constructor takes the path from it; in reverse order
    // of destruction the instance also goes before its folder.
    razuvod::test_support::TempDir folder_{"razuvod-summary-export"};
    TranscriptInstance instance_;
};

std::string plain(std::string_view markdown) {
    return ok(markdown_to_plain_text(markdown));
}

// Gives one line per paragraph with the run texts joined, the same shape docx_lines returns for
// the exported file.
std::vector<std::string> markdown_lines(std::string_view markdown) {
    std::vector<std::string> lines;
    for (const DocxParagraph& paragraph : ok(markdown_to_docx_paragraphs(markdown))) {
        std::string line;
        for (const DocxRun& run : paragraph.runs) {
            line += run.text;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The document's lines with the date line checked and left out.
std::vector<std::string> document_lines(const fs::path& document) {
    std::vector<std::string> lines = docx_lines(document);
    // The date changes from run to run, so only its label and the century are checked. EXPECT is
    // used because ASSERT cannot leave a function that returns a value; the size test below
    // therefore guards the erase.
    EXPECT_TRUE(lines.size() > 1 && lines[1].starts_with("生成日時: 20"));
    if (lines.size() > 1) {
        lines.erase(lines.begin() + 1);
    }
    return lines;
}

// Parts are joined by a single newline with none at the end, sections come before the final
// summary, and only "最終 2", the later final, appears. With nothing selected the export still
// succeeds and writes an empty file.
TEST_F(SummaryExportTest, TextAndMarkdownJoinTheSelectedSummaries) {
    store_summaries(true);
    const struct {
        bool sections;
        bool final_summary;
        std::string markdown;
        std::string text;
    } cases[] = {
        {true, true, std::string(FIRST) + "\n" + std::string(SECOND) + "\n" + std::string(FINAL),
         plain(FIRST) + "\n" + plain(SECOND) + "\n" + plain(FINAL)},
        {true, false, std::string(FIRST) + "\n" + std::string(SECOND),
         plain(FIRST) + "\n" + plain(SECOND)},
        {false, true, std::string(FINAL), plain(FINAL)},
        {false, false, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_file(exported(ExportFormat::Markdown, c.sections, c.final_summary)),
                  c.markdown);
        EXPECT_EQ(read_file(exported(ExportFormat::Text, c.sections, c.final_summary)), c.text);
    }
}

TEST_F(SummaryExportTest, WithoutAFinalSummaryTheFinalOnlyExportsAreEmpty) {
    store_summaries(false);
    EXPECT_EQ(read_file(exported(ExportFormat::Markdown, false, true)), "");
    EXPECT_EQ(read_file(exported(ExportFormat::Text, false, true)), "");
    // Unlike the text formats, the document keeps its title and heading and states that there is
    // no final summary.
    EXPECT_EQ(document_lines(exported(ExportFormat::Docx, false, true)),
              (std::vector<std::string>{"最終要約", "", "最終要約", "最終要約がありません。"}));
    // Minutes run past 59 instead of turning into hours: 4500 s / 60 gives 75:00.
    EXPECT_EQ(document_lines(exported(ExportFormat::Docx, true, false)),
              concat({{"議事録", "", "議事録", "セクション 1", "時間: 00:00 - 01:15"},
                      markdown_lines(FIRST),
                      {"", "セクション 2", "時間: 59:59 - 75:00"},
                      markdown_lines(SECOND),
                      {""}}));
}

TEST_F(SummaryExportTest, DocumentsHoldTitleHeadingsSectionsAndTheLatestFinal) {
    store_summaries(true);
    EXPECT_EQ(document_lines(exported(ExportFormat::Docx, true, true)),
              concat({{"議事録・最終要約", "", "議事録", "セクション 1", "時間: 00:00 - 01:15"},
                      markdown_lines(FIRST),
                      {"", "セクション 2", "時間: 59:59 - 75:00"},
                      markdown_lines(SECOND),
                      {"", "最終要約"},
                      markdown_lines(FINAL),
                      {""}}));
    // These are the raw paragraphs with the date line still at index 1, so each index after it is
    // one higher than in document_lines: "議事録" is 3 here and 2 there.
    const std::vector<ReadParagraph> paragraphs =
        docx_paragraphs(exported(ExportFormat::Docx, true, true));
    // Sizes are in half-points, so 28 means 14 pt. Equality covers the whole run, including italic
    // being off.
    EXPECT_EQ(paragraphs[0].runs.front(),
              (ReadRun{.text = "議事録・最終要約", .bold = true, .size = 28, .complex_size = 28}));
    EXPECT_EQ(paragraphs[3].runs.front(),
              (ReadRun{.text = "議事録", .bold = true, .size = 20, .complex_size = 20}));
    EXPECT_EQ(paragraphs[4].runs.front(),
              (ReadRun{.text = "セクション 1", .bold = true, .size = 16, .complex_size = 16}));
    // The time line sets no size of its own, so both sizes must be absent.
    EXPECT_EQ(paragraphs[5].runs.front(), (ReadRun{.text = "時間: 00:00 - 01:15", .italic = true}));

    EXPECT_EQ(
        document_lines(exported(ExportFormat::Docx, false, false)),
        (std::vector<std::string>{
            "要約", "", "要約データがありません。文字起こし完了後に要約を生成してください。"}));
    EXPECT_EQ(document_lines(exported(ExportFormat::Docx, false, true)),
              concat({{"最終要約", "", "最終要約"}, markdown_lines(FINAL), {""}}));
}

TEST_F(SummaryExportTest, AFailedExportLeavesTheOldFileAsItWas) {
    store_summaries(true);
    const fs::path path = folder_.path() / "summaries.md";
    write_file(path, "old");
    // Without the table the summaries cannot be read, which makes the export fail in all three
    // formats.
    ok(instance_.connection().execute("DROP TABLE transcript_summary"));
    for (const ExportFormat format :
         {ExportFormat::Text, ExportFormat::Markdown, ExportFormat::Docx}) {
        EXPECT_FALSE(instance_.export_summaries(path, {format, true, true}).has_value());
        EXPECT_EQ(read_file(path), "old");
    }
    // No temporary file may remain beside the target after the failures.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

}  // namespace
}  // namespace razuvod::engine
