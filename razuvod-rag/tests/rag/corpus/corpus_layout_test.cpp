#include "rag/corpus/corpus_layout.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "rag/corpus/ingest_report_files.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag::corpus {
namespace {

namespace fs = std::filesystem;

class CorpusLayoutTest : public ::testing::Test {
  protected:
    fs::path folder() const { return corpus_folder(root_.path()); }

    void write(std::string_view name, std::string_view text) const {
        fs::create_directories(folder());
        std::ofstream(folder() / name) << text;
    }

    test_support::TempDir root_{"razuvod-rag-corpus"};
};

TEST_F(CorpusLayoutTest, ARootWithoutCorpusNeedsNoRebuild) {
    EXPECT_EQ(corpus_needs_reindex(root_.path()), false);
    EXPECT_EQ(read_ingest_report_summary(root_.path()), std::nullopt);
}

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
    fs::create_directories(folder() / LAYOUT_VERSION_FILE);
    EXPECT_FALSE(corpus_needs_reindex(root_.path()).has_value());
}

TEST_F(CorpusLayoutTest, ReadsTheReportSummaryAndRefusesADamagedOne) {
    write(INGEST_REPORT_SUMMARY_FILE,
          R"({"totalFiles":3,"indexedFiles":2,"skippedFileCount":1,"failedFileCount":0,)"
          R"("detectedEncodingCounts":[{"encoding":"UTF-8","count":2}]})");
    const auto summary = read_ingest_report_summary(root_.path());
    ASSERT_TRUE(summary.has_value() && summary->has_value());
    EXPECT_EQ((*summary)->total_files, 3u);
    EXPECT_EQ((*summary)->detected_encoding_counts.at(0).encoding, "UTF-8");

    write(INGEST_REPORT_SUMMARY_FILE, R"({"totalFiles":3})");
    EXPECT_FALSE(read_ingest_report_summary(root_.path()).has_value());
}

}  // namespace
}  // namespace razuvod::rag::corpus
