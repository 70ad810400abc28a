/*
 * Tests how summaries are stored: as a row in the session's database and, if a save folder is
 * given, as Markdown and plain text files in its summary folder. The row comes first and decides
 * the result: if it cannot be written, the error is returned and no file appears, whereas a file
 * failure only goes to the error collector. The tests save through the request interface of a
 * session on disk and then compare rows, files and the number of collected errors.
 */
#include "engine/event_loop/task/transcript_summarize/summary_saving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collected_errors.hpp"
#include "error/engine_error.hpp"
#include "session_on_disk.hpp"
#include "testing/ok.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using razuvod::test_support::ok;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison with the expected content.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The files start with a UTF-8 byte-order mark.
    return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// The id is left unset, as saving assigns it and returns the summary with it. Start and end are in
// seconds.
TranscriptSummaryV1 section_summary(double start, double end, std::string text) {
    return {.time = 1000, .summary = std::move(text), .global_start = start, .global_end = end};
}

TranscriptSummaryV1 final_summary(std::string text) {
    return {.time = 2000, .summary = std::move(text), .is_final = true};
}

class SummarySavingTest : public ::testing::Test {
  protected:
    void close_session() { session_.close_session(); }

    std::vector<TranscriptSummaryV1> rows() const {
        return ok(instance->get_all_transcript_summaries());
    }

    // Drains the collector, so a second call counts only the errors that came in since the first.
    std::size_t collected_count() { return collected.drain().size(); }

    testing::CollectedErrors collected;
    testing::SessionOnDisk session_{"razuvod-summary-saving"};
    // Built from `session_`, as is `instance`, so both must be declared after it. The folder is
    // only named here and not created, which lets tests check that nothing was written by its
    // absence.
    const fs::path save_dir = session_.folder() / "out";
    SharedInstanceRequests instance = session_.requests();
};

TEST_F(SummarySavingTest, EachFinalSummaryKeepsTheRowIdAndGetsNewFiles) {
    const TranscriptSummaryV1 first =
        ok(save_summary_to_instance(*instance, save_dir, final_summary("# First")));
    EXPECT_GT(first.id, 0);
    EXPECT_EQ(first.summary, "# First");
    // A session keeps one final summary row: each later one replaces the text under the same id.
    // The files are not replaced, so earlier versions stay readable.
    for (const char* text : {"Second", "Third"}) {
        EXPECT_EQ(ok(save_summary_to_instance(*instance, save_dir, final_summary(text))).id,
                  first.id);
    }
    const std::vector<TranscriptSummaryV1> stored = rows();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].id, first.id);
    EXPECT_EQ(stored[0].summary, "Third");

    const fs::path dir = save_dir / "summary";
    EXPECT_EQ(read_file(dir / "summary.md"), "# First");
    EXPECT_EQ(read_file(dir / "summary.txt"), "First");
    // A taken name gets a number added to the last name tried, not to the original. The third save
    // finds "summary" and "summary_1" in use and ends at "summary_1_2".
    EXPECT_EQ(read_file(dir / "summary_1.md"), "Second");
    EXPECT_EQ(read_file(dir / "summary_1_2.md"), "Third");
    EXPECT_EQ(read_file(dir / "summary_1_2.txt"), "Third");
    EXPECT_EQ(collected_count(), 0U);
}

TEST_F(SummarySavingTest, AnIntermediateSummaryGetsARowAndItsSectionFiles) {
    const TranscriptSummaryV1 saved =
        ok(save_summary_to_instance(*instance, save_dir, section_summary(60.0, 359.0, "**a**")));
    TranscriptSummaryV1 expected = section_summary(60.0, 359.0, "**a**");
    expected.id = saved.id;
    // Comparing whole summaries shows that saving changes nothing but the id.
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(rows(), std::vector<TranscriptSummaryV1>{saved});
    // The name gives whole minutes, rounded down: 60 seconds become 1min, and 359 seconds, just
    // short of six minutes, become 5min.
    EXPECT_EQ(read_file(save_dir / "summary/markdown/summary_1min-5min.md"), "**a**");
    EXPECT_EQ(read_file(save_dir / "summary/text/summary_1min-5min.txt"), "a");
}

TEST_F(SummarySavingTest, WithoutASaveFolderOnlyTheRowIsStored) {
    const TranscriptSummaryV1 saved =
        ok(save_summary_to_instance(*instance, std::nullopt, section_summary(0.0, 10.0, "x")));
    EXPECT_EQ(rows(), std::vector<TranscriptSummaryV1>{saved});
    EXPECT_FALSE(fs::exists(save_dir));
    // No save folder is a valid choice and not a failure, so nothing is collected.
    EXPECT_EQ(collected_count(), 0U);
}

TEST_F(SummarySavingTest, AFileFailureIsCollectedAndTheRowStays) {
    // A regular file where the save folder belongs: no summary file can be written.
    std::ofstream(save_dir) << "not a folder";
    const TranscriptSummaryV1 saved =
        ok(save_summary_to_instance(*instance, save_dir, final_summary("kept")));
    EXPECT_EQ(rows(), std::vector<TranscriptSummaryV1>{saved});
    // One error for the summary, although a successful save would write both a Markdown and a text
    // file.
    EXPECT_EQ(collected_count(), 1U);
    // The lock was released: the next save goes through.
    ok(save_summary_to_instance(*instance, std::nullopt, section_summary(0.0, 1.0, "next")));
}

TEST_F(SummarySavingTest, AFailedDatabaseWriteIsReturnedAndWritesNoFile) {
    // With the session closed the database request fails, while the save folder could still be
    // created. Its absence below therefore shows that files wait for the row.
    close_session();
    const Result<TranscriptSummaryV1> saved =
        save_summary_to_instance(*instance, save_dir, final_summary("lost"));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(root_is(saved.error(), EngineError::Kind::NotAvailable));
    EXPECT_FALSE(fs::exists(save_dir));
    EXPECT_FALSE(replace_persisted_intermediate_summaries(*instance, save_dir,
                                                          {section_summary(0.0, 1.0, "x")}, 1));
    EXPECT_FALSE(fs::exists(save_dir));
}

TEST_F(SummarySavingTest, ReplacingIntermediatesRenumbersThemAndWritesOnlyTheNewOnesFiles) {
    const TranscriptSummaryV1 old =
        ok(save_summary_to_instance(*instance, std::nullopt, section_summary(0.0, 300.0, "old")));
    const TranscriptSummaryV1 final =
        ok(save_summary_to_instance(*instance, std::nullopt, final_summary("final")));

    // The final 2 says how many entries at the end of the list are new. The first entry counts as
    // already known, so it gets a row but no files.
    const std::vector<TranscriptSummaryV1> stored = ok(replace_persisted_intermediate_summaries(
        *instance, save_dir,
        {section_summary(0.0, 300.0, "kept"), section_summary(300.0, 600.0, "new a"),
         section_summary(600.0, 700.0, "new b")},
        2));
    ASSERT_EQ(stored.size(), 3U);
    const std::vector<std::string> texts = {"kept", "new a", "new b"};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].summary, texts[i]);
        // The old intermediate rows are dropped and the whole list is inserted anew, so the ids
        // continue after the final summary's: if that has id 2, these get 3, 4 and 5.
        EXPECT_EQ(stored[i].id, final.id + 1 + static_cast<std::int64_t>(i));
    }
    std::vector<TranscriptSummaryV1> expected_rows = stored;
    expected_rows.insert(expected_rows.begin(), final);
    std::vector<TranscriptSummaryV1> actual_rows = rows();
    // Sorted by id so that the comparison does not depend on the order in which rows are returned.
    // The final summary has the lowest id left and stands first in the expected list.
    std::ranges::sort(actual_rows, {}, &TranscriptSummaryV1::id);
    EXPECT_EQ(actual_rows, expected_rows);
    EXPECT_NE(stored[0].id, old.id);

    const fs::path markdown = save_dir / "summary/markdown";
    // "old" was saved without a folder, so this file could only have come from the replacement,
    // which must skip the entry it was told is not new.
    EXPECT_FALSE(fs::exists(markdown / "summary_0min-5min.md"));
    EXPECT_EQ(read_file(markdown / "summary_5min-10min.md"), "new a");
    EXPECT_EQ(read_file(markdown / "summary_10min-11min.md"), "new b");
}

TEST_F(SummarySavingTest, ReplacingCollectsEveryFileFailureInOrderAndKeepsTheRows) {
    std::ofstream(save_dir) << "not a folder";
    const std::vector<TranscriptSummaryV1> stored = ok(replace_persisted_intermediate_summaries(
        *instance, save_dir, {section_summary(0.0, 300.0, "a"), section_summary(300.0, 600.0, "b")},
        2));
    EXPECT_EQ(rows(), stored);
    // One error for each new summary: the failure of the first does not keep the second from being
    // tried, and neither undoes the rows.
    EXPECT_EQ(collected_count(), 2U);
}

}  // namespace
}  // namespace razuvod::engine
