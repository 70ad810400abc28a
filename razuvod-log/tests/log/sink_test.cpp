#include <gtest/gtest.h>

#include <unistd.h>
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
    EXPECT_EQ(format_line(sample_event()),
              "2024-05-01T10:00:00.123456Z  INFO razuvod_engine::audio: audio/chain.cpp:42: "
              "Opened device=2 name=mic");
    EXPECT_EQ(format_line(sample_event(Level::Error)).substr(level_column_begin, 5), "ERROR");
}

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
    EXPECT_EQ(coloured, plain.substr(0, level_column_begin) + "\033[33m\033[1m" +
                            plain.substr(level_column_begin, 5) + "\033[m" +
                            plain.substr(level_column_end));
}

TEST(TerminalSink, NoColorVariableTurnsColourOff) {
    unsetenv("NO_COLOR");
    EXPECT_TRUE(colour_allowed_by_env());
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(colour_allowed_by_env());
    unsetenv("NO_COLOR");
}

class FileSinkTest : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("razuvod-log-test-" + std::to_string(::getpid()));
};

TEST_F(FileSinkTest, AppendsPlainLinesAcrossReopening) {
    const auto path = dir / "log.log";
    const std::string line = format_line(sample_event()) + "\n";
    for (int i = 0; i < 2; ++i) {
        auto sink = FileSink::open(path);
        ASSERT_TRUE(sink) << sink.error();
        (*sink)->write(sample_event());
        EXPECT_EQ(read(path), i == 0 ? line : line + line);  // written through at once
    }
}

TEST_F(FileSinkTest, ReportsAFileThatCannotBeOpened) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "plain-file") << "x";
    auto sink = FileSink::open(dir / "plain-file" / "log.log");
    ASSERT_FALSE(sink);
    EXPECT_NE(sink.error().find("plain-file"), std::string::npos) << sink.error();
}

}  // namespace
}  // namespace razuvod::log
