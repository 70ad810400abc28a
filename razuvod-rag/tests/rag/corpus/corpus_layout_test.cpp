/*
 * Exercises the files of a corpus folder on a real disk: the layout version that decides whether a
 * rebuild is needed, the ingest report with its summary, and JSON writes that must not damage the
 * file they replace. Each test gets its own temporary root, plants files with write() or the
 * library's writers, calls the function under test with the root, and compares its result or the
 * bytes from read(). The readers keep an absent file apart from one that cannot be read: the first
 * is an empty value, the second an error.
 */
#include "rag/corpus/corpus_layout.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "rag/config/rag_config.hpp"
#include "rag/corpus/ingest_report_files.hpp"
#include "rag/corpus/json_file.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag::corpus {
namespace {

namespace fs = std::filesystem;

class CorpusLayoutTest : public ::testing::Test {
  protected:
    fs::path folder() const { return corpus_folder(root_.path()); }

    void write(std::string_view name, std::string_view text) const {
        // The folder does not exist at the start of a test, and opening a file for writing does
        // not create its parent folders.
        fs::create_directories(folder());
        std::ofstream(folder() / name) << text;
    }

    std::string read(std::string_view name) const {
        std::ostringstream text;
        text << std::ifstream(folder() / name).rdbuf();
        return text.str();
    }

    test_support::TempDir root_{"razuvod-rag-corpus"};
};

TEST_F(CorpusLayoutTest, ARootWithoutCorpusNeedsNoRebuild) {
    EXPECT_EQ(corpus_needs_reindex(root_.path()), false);
    EXPECT_EQ(read_ingest_report_summary(root_.path()), std::nullopt);
}

// Both numbers must match, 4 and 2, in the object or the array form. Within an existing folder a
// missing or unparsable version file asks for a rebuild, while a root without a corpus folder, as
// in the test above, does not.
TEST_F(CorpusLayoutTest, OnlyTheCurrentVersionsNeedNoRebuild) {
    const struct {
        const char* version_json;  // null: no "version.json"
        bool needs_reindex;
    } cases[] = {
        {R"({"schemaVersion":4,"ingestVersion":2})", false},
        {"[4,2]", false},
        {R"({"schemaVersion":3,"ingestVersion":2})", true},
        {R"({"schemaVersion":4,"ingestVersion":1})", true},
        {"not json", true},
        {nullptr, true},
    };
    for (const auto& c : cases) {
        // Removes the version file of the previous case, which would otherwise answer for the null
        // case. The folder is made again because its absence would mean that there is no corpus.
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (c.version_json != nullptr) {
            write(LAYOUT_VERSION_FILE, c.version_json);
        }
        EXPECT_EQ(corpus_needs_reindex(root_.path()), c.needs_reindex)
            << (c.version_json ? c.version_json : "(none)");
    }
}

TEST_F(CorpusLayoutTest, AVersionFileThatCannotBeReadFails) {
    // A directory under the file's name exists but cannot be read as a file. That is an error,
    // unlike text that is not JSON, which merely counts as outdated.
    fs::create_directories(folder() / LAYOUT_VERSION_FILE);
    EXPECT_FALSE(corpus_needs_reindex(root_.path()).has_value());
}

TEST_F(CorpusLayoutTest, ReadsTheReportSummaryAndRefusesADamagedOne) {
    write(INGEST_REPORT_SUMMARY_FILE,
          R"({"totalFiles":3,"indexedFiles":2,"skippedFileCount":1,"failedFileCount":0,)"
          R"("detectedEncodingCounts":[{"encoding":"UTF-8","count":2}]})");
    const auto summary = read_ingest_report_summary(root_.path());
    // The outer value says that reading succeeded, the inner one that the file was there.
    ASSERT_TRUE(summary.has_value() && summary->has_value());
    EXPECT_EQ((*summary)->total_files, 3u);
    EXPECT_EQ((*summary)->detected_encoding_counts.at(0).encoding, "UTF-8");

    // Valid JSON with members missing is an error and is not taken for an absent summary.
    write(INGEST_REPORT_SUMMARY_FILE, R"({"totalFiles":3})");
    EXPECT_FALSE(read_ingest_report_summary(root_.path()).has_value());
}

TEST_F(CorpusLayoutTest, MarkingTheLayoutCurrentEndsTheRebuild) {
    write(LAYOUT_VERSION_FILE, R"({"schemaVersion":3,"ingestVersion":2})");
    ASSERT_EQ(corpus_needs_reindex(root_.path()), true);
    ASSERT_TRUE(mark_corpus_layout_current(root_.path()).has_value());
    // The exact text fixes the file format: two spaces of indentation and no line feed at the end.
    EXPECT_EQ(read(LAYOUT_VERSION_FILE), "{\n  \"schemaVersion\": 4,\n  \"ingestVersion\": 2\n}");
    EXPECT_EQ(corpus_needs_reindex(root_.path()), false);
}

TEST_F(CorpusLayoutTest, WritesTheReportAndItsSummaryAndReadsThemBack) {
    EXPECT_EQ(read_ingest_report(root_.path()), std::nullopt);
    // e.txt is listed with a reason and again with its encoding, so one file may stand in both
    // lists. The Japanese message shows that text beyond ASCII survives the round trip.
    const ingest::IngestLoadReport report{
        2,
        1,
        {{"/d/e.txt", "txt", "empty_text", "テキスト本文が空でした"}},
        {},
        {{"/d/a.txt", "txt", "utf-8"}, {"/d/e.txt", "txt", "Shift_JIS"}}};
    ASSERT_TRUE(write_ingest_report(root_.path(), report).has_value());

    EXPECT_EQ(read_ingest_report(root_.path()), report);
    // The stored summary must equal the one computed from the report, so the two files agree.
    EXPECT_EQ(read_ingest_report_summary(root_.path()), report.summary());
    EXPECT_TRUE(read(INGEST_REPORT_FILE).starts_with("{\n  \"totalFiles\": 2,\n"));
    EXPECT_TRUE(read(INGEST_REPORT_SUMMARY_FILE).starts_with("{\n  \"totalFiles\": 2,\n"));

    write(INGEST_REPORT_FILE, R"({"totalFiles":2})");
    EXPECT_FALSE(read_ingest_report(root_.path()).has_value());
}

TEST_F(CorpusLayoutTest, AReportThatCannotBeWrittenLeavesTheSummaryUnwritten) {
    // The directory blocks the report's path. A summary must not appear then, as it would describe
    // a report that was never stored.
    fs::create_directories(folder() / INGEST_REPORT_FILE);
    EXPECT_FALSE(write_ingest_report(root_.path(), ingest::IngestLoadReport{}).has_value());
    EXPECT_FALSE(fs::exists(folder() / INGEST_REPORT_SUMMARY_FILE));
}

// Writes `config` to `path` in a child process whose files may not grow past 64 bytes. Returns
// the child's exit code: 0 when the write reported its failure.
int write_with_file_size_limit(const fs::path& path, const RagConfig& config) {
    // Resource limits hold for the whole process, and an unprivileged process cannot raise a
    // lowered hard limit again, so the limit is set in a child.
    const pid_t child = ::fork();
    // Going over the limit raises SIGXFSZ, which would end the child; with the signal ignored, the
    // write fails with an error that write_json_file can report. The exit code is 2 if the limit
    // could not be set, 1 if the write claimed success, and 0 if it reported failure. _exit skips
    // the exit handlers inherited from the test process.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        ::_exit(write_json_file(path, config).has_value() ? 1 : 0);
    }
    int status = 0;
    // A failed fork is tested first, because waitpid(-1) would wait for any child. The result -1
    // also covers a child ended by a signal and cannot collide with an exit code, which is 0 to
    // 255.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(CorpusLayoutTest, AWriteCutShortLeavesThePreviousFileWhole) {
    fs::create_directories(folder());
    const fs::path config_file = folder() / "config.json";
    const RagConfig before = RagConfig::defaults();
    // This write runs without the limit. The test depends on the configuration's JSON being longer
    // than 64 bytes.
    ASSERT_TRUE(write_json_file(config_file, before).has_value());
    const std::string text = read("config.json");

    RagConfig after = before;
    // The new configuration has to differ, or a replaced file would look the same as one left
    // alone.
    after.top_k += 1;
    ASSERT_EQ(write_with_file_size_limit(config_file, after), 0);

    EXPECT_EQ(read("config.json"), text);
    EXPECT_EQ(read_json_file<RagConfig>(config_file), before);
    // A single entry means that the failed write left no partial file beside config.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace razuvod::rag::corpus
