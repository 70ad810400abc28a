// The transcript text file: one "[mm:ss][mm:ss] text" line per transcription, written out by
// each record call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "save/text/text_file_record_handler.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TranscriptionOutput output_of(std::vector<TranscriptText> texts) {
    return TranscriptionOutput{.texts = std::move(texts)};
}

// Both end times sit one second after their starts. The expected lines in these tests hold only
// the two starts, so that length never shows in the file.
TranscriptText piece(std::string text, std::chrono::nanoseconds start,
                     std::chrono::nanoseconds global_start) {
    return TranscriptText{.text = std::move(text),
                          .start = start,
                          .end = start + 1s,
                          .global_start = global_start,
                          .global_end = global_start + 1s};
}

// Binary mode keeps the bytes as they were written, so line ends compare exactly. A missing or
// empty file gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TextRecordHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("rz_text_record_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns a handler that is ready for record(). It uses EXPECT because a gtest ASSERT can't be
    // used in a function that returns a value.
    std::unique_ptr<TextFileRecordHandler> open(const fs::path& path) {
        auto handler = TextFileRecordHandler::create(path);
        EXPECT_TRUE(handler.has_value()) << handler.error().to_string();
        EXPECT_TRUE((*handler)->initialize().has_value());
        return std::move(*handler);
    }

    fs::path dir_;
};

TEST_F(TextRecordHandlerTest, PrefixGivesMinutesAndSecondsOfBothStarts) {
    struct Case {
        std::chrono::nanoseconds start;
        std::chrono::nanoseconds global_start;
        std::string prefix;
    };
    // 187 s is 3 * 60 + 7, which gives 03:07. 3725900 ms is 62 min 5.9 s and gives 62:05, while
    // 599999 ms is one millisecond short of ten minutes and stays 09:59.
    const std::vector<Case> cases = {
        {0s, 0s, "[00:00][00:00] "},
        {187s, 189s, "[03:07][03:09] "},
        {75min + 2s, 75min + 2s, "[75:02][75:02] "},  // minutes go on past the hour
        {3725900ms, 3726200ms, "[62:05][62:06] "},    // fractions are dropped
        {599999ms, 100min, "[09:59][100:00] "},
    };
    fs::path path = dir_ / "prefix.txt";
    auto handler = open(path);
    std::vector<TranscriptionOutput> outputs;
    std::string expected;
    // All cases go into one record call, so the test also covers the order of the lines and the
    // newline after each.
    for (const auto& c : cases) {
        outputs.push_back(output_of({piece("line", c.start, c.global_start)}));
        expected += c.prefix + "line\n";
    }
    ASSERT_TRUE(handler->record(outputs).has_value());
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(TextRecordHandlerTest, PiecesAreJoinedAndTheFirstPieceGivesTheTimes) {
    fs::path path = dir_ / "pieces.txt";
    auto handler = open(path);
    ASSERT_TRUE(
        handler
            ->record({output_of({piece("Good morning,", 61s, 62s), piece(" everyone.", 64s, 65s)})})
            .has_value());
    // A second call must add to the file and leave the first line in place.
    ASSERT_TRUE(handler->record({output_of({piece("Let's begin.", 70s, 71s)})}).has_value());
    // 61 s and 62 s give the first prefix; the second piece's 64 s and 65 s appear nowhere. The
    // space before "everyone." comes from the piece itself, as joining adds no separator.
    EXPECT_EQ(read_file(path),
              "[01:01][01:02] Good morning, everyone.\n[01:10][01:11] Let's begin.\n");
    ASSERT_TRUE(handler->finalize().has_value());
}

TEST_F(TextRecordHandlerTest, AnOutputWithoutTextIsSkippedAndTheRestIsWritten) {
    fs::path path = dir_ / "skip.txt";
    auto handler = open(path);
    // An empty batch is a success and writes nothing.
    ASSERT_TRUE(handler->record({}).has_value());
    // The middle output has no pieces, so it must leave no line at all, not even a blank one or a
    // bare prefix.
    ASSERT_TRUE(handler
                    ->record({output_of({piece("first", 1s, 1s)}), output_of({}),
                              output_of({piece("third", 3s, 3s)})})
                    .has_value());
    // Flushed by the call, before the handler is released.
    EXPECT_EQ(read_file(path), "[00:01][00:01] first\n[00:03][00:03] third\n");
}

TEST_F(TextRecordHandlerTest, CreatesMissingFoldersAndRefusesAPathWithoutParent) {
    // Neither folder under dir_ exists yet.
    fs::path nested = dir_ / "session" / "2026" / "transcript.txt";
    auto handler = open(nested);
    // The file is there, with no bytes in it, before anything is recorded.
    EXPECT_TRUE(fs::exists(nested));
    EXPECT_EQ(fs::file_size(nested), 0U);

    // A bare file name has an empty parent path, which create() refuses instead of using the
    // working directory.
    auto no_parent = TextFileRecordHandler::create("transcript.txt");
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_TRUE(root_is(no_parent.error(), EngineError::Kind::NoParent));
    EXPECT_NE(no_parent.error().to_string().find("Parent folder does not exist: transcript.txt"),
              std::string::npos)
        << no_parent.error().to_string();
}

}  // namespace
}  // namespace razuvod::engine
