/*
 * Checks the text that reaches each output, from the formatted line to the bytes in a terminal
 * stream or a file. All tests build on one fixed sample event, so expected lines can be written
 * out in full or derived from format_line. The level's column constants are checked against real
 * lines, because the colouring cuts the line at those offsets.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/file_sink.hpp"
#include "log/line_format.hpp"
#include "log/terminal_sink.hpp"

namespace razuvod::log {
namespace {

using namespace std::chrono_literals;

// Has a fixed time, place and fields, so the formatted line is the same on every run and only the
// level varies.
Event sample_event(Level level = Level::Info) {
    Event event;
    event.level = level;
    event.target = "razuvod_engine::audio";
    event.message = "Opened";
    event.fields = {{"device", 2}, {"name", "mic"}};
    event.file = "audio/chain.cpp";
    event.line = 42;
    // 2024-05-01T10:00:00.123456Z
    event.time = std::chrono::system_clock::time_point(1714557600s + 123456us);
    return event;
}

TEST(LineFormat, PutsTimeLevelTargetPlaceMessageAndFieldsOnOneLine) {
    struct Case {
        std::string_view file;
        std::uint32_t line;
        std::string_view expected;
    };
    for (const auto& c : {
             Case{"audio/chain.cpp", 42,
                  "2024-05-01T10:00:00.123456Z  INFO razuvod_engine::audio: audio/chain.cpp:42: "
                  "Opened device=2 name=mic"},
             // A missing file or line is left out with its colon.
             Case{"audio/chain.cpp", 0,
                  "2024-05-01T10:00:00.123456Z  INFO razuvod_engine::audio: audio/chain.cpp: "
                  "Opened device=2 name=mic"},
             Case{"", 42,
                  "2024-05-01T10:00:00.123456Z  INFO razuvod_engine::audio: 42: "
                  "Opened device=2 name=mic"},
             Case{"", 0,
                  "2024-05-01T10:00:00.123456Z  INFO razuvod_engine::audio: "
                  "Opened device=2 name=mic"},
         }) {
        Event event = sample_event();
        event.file = c.file;
        event.line = c.line;
        EXPECT_EQ(format_line(event), c.expected);
    }
    // The level column is five characters wide: ERROR fills it, while INFO and WARN are padded
    // with a space on the left.
    EXPECT_EQ(format_line(sample_event(Level::Error)).substr(level_column_begin, 5), "ERROR");
}

TEST(LineFormat, SignalSafeLineMatchesTheOrdinaryOne) {
    Event event = sample_event(Level::Warn);
    // The signal-safe function takes no place and no fields, so they are cleared for the two lines
    // to be comparable.
    event.file = {};
    event.line = 0;
    event.fields.clear();
    // Before 1970 and after 2038 as well: the calendar arithmetic is its own.
    for (const auto& [time, stamp] : {
             // The second time is one microsecond after the start of 1969-12-31, since
             // -86,399,999,999 µs is one day before the epoch plus 1 µs. It catches rounding
             // towards zero for negative times. The third is the last microsecond before the year
             // 2100.
             std::pair{event.time, "2024-05-01T10:00:00.123456Z"},
             std::pair{std::chrono::system_clock::time_point(-86399999999us),
                       "1969-12-31T00:00:00.000001Z"},
             std::pair{std::chrono::system_clock::time_point(4102444799999999us),
                       "2099-12-31T23:59:59.999999Z"},
         }) {
        event.time = time;
        std::array<char, 256> out{};
        const std::size_t length =
            format_line_signal_safe(out, event.level, event.target, event.message, event.time);
        EXPECT_EQ(std::string_view(out.data(), length),
                  std::string(stamp) + "  WARN razuvod_engine::audio: Opened\n");
        // The signal-safe line ends with its own newline, whereas format_line leaves it out.
        EXPECT_EQ(format_line(event) + "\n", std::string_view(out.data(), length));
    }

    // The full line needs 64 bytes: 27 for the time, 7 for the level with its spaces, 21 for the
    // target, 2 for the colon and space, 6 for the message and 1 for the newline. Forty bytes
    // therefore cut it inside the target.
    std::array<char, 40> short_buffer{};
    const std::size_t cut =
        format_line_signal_safe(short_buffer, event.level, event.target, event.message, event.time);
    EXPECT_EQ(cut, short_buffer.size());
    // The newline survives the cut, so the next line still starts on its own row.
    EXPECT_EQ(short_buffer.back(), '\n');
}

// Writes one warning through a TerminalSink into a temporary file and returns the bytes. The
// sink's scope ends before the file is read and closed, so the sink never outlives its stream.
std::string terminal_output(bool colour) {
    std::FILE* out = std::tmpfile();
    {
        TerminalSink sink(out, colour);
        sink.write(sample_event(Level::Warn));
    }
    std::rewind(out);
    std::string text(256, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return text;
}

TEST(TerminalSink, ColoursOnlyTheLevelWhenColourIsOn) {
    const std::string plain = format_line(sample_event(Level::Warn)) + "\n";
    EXPECT_EQ(terminal_output(false), plain);

    const std::string coloured = terminal_output(true);
    // The line is split at the level column: the text before it, yellow and bold switched on, the
    // five level characters with their padding, a reset, then the rest. Without the escape codes
    // it equals the plain line.
    EXPECT_EQ(coloured, plain.substr(0, level_column_begin) + "\033[33m\033[1m" +
                            plain.substr(level_column_begin, 5) + "\033[m" +
                            plain.substr(level_column_end));
}

TEST(TerminalSink, NoColorVariableTurnsColourOff) {
    // Cleared first, because the environment the tests run in may already set it.
    unsetenv("NO_COLOR");
    EXPECT_TRUE(colour_allowed_by_env());
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(colour_allowed_by_env());
    unsetenv("NO_COLOR");
}

class FileSinkTest : public ::testing::Test {
  protected:
    // Also fine when a test created nothing: remove_all does not treat a missing path as an error.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The process id keeps test processes running at the same time out of each other's files.
    // Tests within one process share the folder, one after another.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("razuvod-log-test-" + std::to_string(::getpid()));
};

TEST_F(FileSinkTest, AppendsPlainLinesAcrossReopeningUnlessTruncating) {
    const auto path = dir / "log.log";
    const std::string line = format_line(sample_event()) + "\n";
    // With no mask, the file keeps exactly the mode it was created with, which the permission
    // check at the end relies on.
    const mode_t old_mask = ::umask(0);
    // The rounds build on each other: the first creates the file with one line, the second appends
    // for two, the third truncates back to one. The folder does not exist before the first round,
    // so open() has to create it.
    for (const auto& [start, expected] :
         {std::pair{FileSink::Start::Append, line}, std::pair{FileSink::Start::Append, line + line},
          std::pair{FileSink::Start::Truncate, line}}) {
        auto sink = FileSink::open(path, start);
        ASSERT_TRUE(sink) << sink.error();
        (*sink)->write(sample_event());
        EXPECT_EQ(read(path), expected);  // written through at once
    }
    ::umask(old_mask);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0666));
}

TEST_F(FileSinkTest, ReportsAFileThatCannotBeOpened) {
    std::filesystem::create_directories(dir);
    // A regular file cannot serve as a folder, so opening a path beneath it fails whatever rights
    // the user has.
    std::ofstream(dir / "plain-file") << "x";
    auto sink = FileSink::open(dir / "plain-file" / "log.log");
    ASSERT_FALSE(sink);
    EXPECT_NE(sink.error().find("plain-file"), std::string::npos) << sink.error();
}

}  // namespace
}  // namespace razuvod::log
