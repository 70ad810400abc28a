/*
 * Checks where summary files are placed and how repeated saves are named. A summary is written as
 * a Markdown file and a plain-text file; a save with false as the last argument takes a free name,
 * and one with true overwrites the newest existing variant. The tests start with the path layout
 * and the search along the numbered names, then cover whole saves, and end with failures in which
 * one of the two files cannot be written.
 */
#include "transcript_data/summary_file/summary_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "util/file/unique_file_path.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

// is_final keeps its default here, so the time range decides the file name.
TranscriptSummaryV1 section(double start, double end, std::string text) {
    return {.id = 1, .summary = std::move(text), .global_start = start, .global_end = end};
}

TranscriptSummaryV1 final_summary(std::string text) {
    return {.id = 2, .summary = std::move(text), .is_final = true};
}

// Seconds are cut to whole minutes: 75 / 60 gives 1, 610 / 60 gives 10, and 59.99 gives 0, so a
// short section may be named 0min-0min. A final summary has fixed names without times and sits
// directly in the summary folder.
TEST(SummaryFileTest, PathsFollowTheLayoutWithWholeMinutes) {
    const fs::path base = "/out";
    const struct {
        TranscriptSummaryV1 summary;
        fs::path markdown;
        fs::path text;
    } cases[] = {
        {final_summary("x"), "/out/summary/summary.md", "/out/summary/summary.txt"},
        {section(75, 610, "x"), "/out/summary/markdown/summary_1min-10min.md",
         "/out/summary/text/summary_1min-10min.txt"},
        {section(3599.9, 4500, "x"), "/out/summary/markdown/summary_59min-75min.md",
         "/out/summary/text/summary_59min-75min.txt"},
        {section(0, 59.99, "x"), "/out/summary/markdown/summary_0min-0min.md",
         "/out/summary/text/summary_0min-0min.txt"},
    };
    for (const auto& c : cases) {
        const auto [markdown, text] = summary_file_paths(base, c.summary);
        EXPECT_EQ(markdown, c.markdown);
        EXPECT_EQ(text, c.text);
    }
}

// Each variant's name extends the one before it: summary.md, summary_1.md, summary_1_2.md. The
// search follows these names from the base and returns the last one that exists, or the base
// itself when there is none.
TEST(SummaryFileTest, LatestExistingVariantWalksTheNumberedChain) {
    const razuvod::test_support::TempDir folder("razuvod-variant");
    const fs::path base = folder.path() / "summary.md";
    EXPECT_EQ(latest_existing_variant(base), base);  // nothing there yet
    write_file(base, "");
    EXPECT_EQ(latest_existing_variant(base), base);
    write_file(folder.path() / "summary_1.md", "");
    fs::create_directory(folder.path() / "summary_1_2.md");  // an entry of any kind counts
    EXPECT_EQ(latest_existing_variant(base), folder.path() / "summary_1_2.md");
    // A gap ends the chain: summary_1_2_3 is missing, so summary_1_2_3_4 is not reached.
    write_file(folder.path() / "summary_1_2_3_4.md", "");
    EXPECT_EQ(latest_existing_variant(base), folder.path() / "summary_1_2.md");
    // Without an extension the path is its own answer.
    write_file(folder.path() / "notes", "");
    write_file(folder.path() / "notes_1", "");
    EXPECT_EQ(latest_existing_variant(folder.path() / "notes"), folder.path() / "notes");
}

// Three saves create summary, summary_1 and summary_1_2; the edit then replaces the last pair and
// leaves the older ones untouched.
TEST(SummaryFileTest, SavesAddVariantsAndAnEditOverwritesTheNewest) {
    const razuvod::test_support::TempDir folder("razuvod-summary-files");
    const fs::path dir = folder.path() / "summary";
    ok(write_summary_files(folder.path(), final_summary("# 一回目\n- a"), false));
    ok(write_summary_files(folder.path(), final_summary("second"), false));
    ok(write_summary_files(folder.path(), final_summary("third"), false));
    ok(write_summary_files(folder.path(), final_summary("**edited**"), true));

    EXPECT_EQ(read_file(dir / "summary.md"), "# 一回目\n- a");
    EXPECT_EQ(read_file(dir / "summary.txt"), ok(final_summary("# 一回目\n- a").get_plain_text()));
    EXPECT_EQ(read_file(dir / "summary_1.md"), "second");
    EXPECT_EQ(read_file(dir / "summary_1_2.md"), "**edited**");
    // The plain-text file is rewritten along with the Markdown one, with the bold markers removed.
    EXPECT_EQ(read_file(dir / "summary_1_2.txt"), "edited");
    EXPECT_FALSE(fs::exists(dir / "summary_1_2_3.md"));
    // Three saves of two files make six entries, so neither the edit nor a leftover temporary file
    // may add one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
}

TEST(SummaryFileTest, AnEditOfASectionWithoutFilesCreatesTheBaseNames) {
    const razuvod::test_support::TempDir folder("razuvod-summary-files");
    // An edit with nothing to overwrite falls back to the base name, and the missing folders are
    // created; 120 s and 300 s give 2min-5min.
    ok(write_summary_files(folder.path(), section(120, 300, "edited"), true));
    EXPECT_EQ(read_file(folder.path() / "summary/markdown/summary_2min-5min.md"), "edited");
    EXPECT_EQ(read_file(folder.path() / "summary/text/summary_2min-5min.txt"), "edited");
}

// Only the plain-text chain has older files, so the new save lands in summary.md and
// summary_1_2.txt: the numbers of a pair need not match. The edit then finds the newest file of
// each chain separately.
TEST(SummaryFileTest, TheTwoFilesResolveTheirVariantsIndependently) {
    const razuvod::test_support::TempDir folder("razuvod-summary-files");
    const fs::path dir = folder.path() / "summary";
    fs::create_directories(dir);
    write_file(dir / "summary.txt", "old");
    write_file(dir / "summary_1.txt", "old");
    ok(write_summary_files(folder.path(), final_summary("new"), false));
    EXPECT_EQ(read_file(dir / "summary.md"), "new");
    EXPECT_EQ(read_file(dir / "summary_1_2.txt"), "new");
    EXPECT_EQ(read_file(dir / "summary_1.txt"), "old");

    ok(write_summary_files(folder.path(), final_summary("edit"), true));
    EXPECT_EQ(read_file(dir / "summary.md"), "edit");
    EXPECT_EQ(read_file(dir / "summary_1_2.txt"), "edit");
}

TEST(SummaryFileTest, FailuresAreReportedAndLeaveNoHalfSave) {
    const razuvod::test_support::TempDir folder("razuvod-summary-files");
    // A file where the "summary" folder belongs: no folder can be made.
    write_file(folder.path() / "summary", "");
    EXPECT_FALSE(write_summary_files(folder.path(), final_summary("x"), false).has_value());

    // A folder where the plain-text file belongs: the Markdown file is still written, and the
    // result is the plain-text write's error.
    const razuvod::test_support::TempDir other("razuvod-summary-files");
    fs::create_directories(other.path() / "summary/summary.txt");
    // The edit resolves to summary.txt itself, since a folder counts as an existing entry, and
    // writing to it fails.
    const Result<void> written = write_summary_files(other.path(), final_summary("kept"), true);
    EXPECT_FALSE(written.has_value());
    EXPECT_EQ(read_file(other.path() / "summary/summary.md"), "kept");
}

TEST(SummaryFileTest, APlainTextNameThatCannotBeTakenLeavesNoEmptyMarkdownFile) {
    const razuvod::test_support::TempDir folder("razuvod-summary-files");
    const fs::path dir = folder.path() / "summary";
    fs::create_directories(dir);
    // Every name of the plain-text chain is taken until the names grow too long for the file
    // system, so no plain-text file can be created while "summary.md" is free.
    fs::path taken = dir / "summary.txt";
    // Each step appends the next number, so the names grow until one exceeds 255 bytes, the usual
    // limit for a file name. That name is never written; it is the one the save would need next.
    for (std::uint32_t number = 1; taken.filename().string().size() <= 255; ++number) {
        write_file(taken, "old");
        taken = numbered_variant(taken, number);
    }
    EXPECT_FALSE(write_summary_files(folder.path(), final_summary("x"), false).has_value());
    // The Markdown name was free, so the failed save must not leave a file under it.
    EXPECT_FALSE(fs::exists(dir / "summary.md"));
}

}  // namespace
}  // namespace razuvod::engine
