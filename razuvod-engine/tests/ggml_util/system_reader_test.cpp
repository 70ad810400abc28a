/*
 * Feeds fixed text in the formats of os-release, /proc/cpuinfo and /proc/meminfo to three parsers,
 * then takes a snapshot of the running machine. The parser tests depend on nothing but their
 * literals, while the last test can check only relations that hold on any host.
 */
#include "ggml_util/system_reader.hpp"

#include <gtest/gtest.h>

namespace razuvod::engine {
namespace {

// The key has to match whole: PRETTY_NAME comes first in the Debian text and must not be taken for
// NAME. Values may be bare, single quoted or double quoted with escapes, the last line may lack
// its newline, and an absent key gives an empty string.
TEST(SystemReaderTest, OsReleaseNameAndVersion) {
    const struct {
        std::string_view text;
        std::string_view name;
        std::string_view version_id;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nID=debian\n",
         "Debian GNU/Linux", "12"},
        {"NAME=Fedora\nVERSION_ID=40", "Fedora", "40"},
        {"NAME='Arch Linux'\n", "Arch Linux", ""},
        {"# NAME=commented\nNAME=\"say \\\"hi\\\"\"\n", "say \"hi\"", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const OsRelease release = parse_os_release(c.text);
        EXPECT_EQ(release.name, c.name) << c.text;
        EXPECT_EQ(release.version_id, c.version_id) << c.text;
    }
}

TEST(SystemReaderTest, ProcessorBrandIsTheFirstProcessorsModelName) {
    EXPECT_EQ(first_processor_brand("processor\t: 0\nvendor_id\t: AuthenticAMD\n"
                                    "model name\t: AMD Ryzen 7 7700X 8-Core Processor\n\n"
                                    "processor\t: 1\nmodel name\t: Other\n"),
              "AMD Ryzen 7 7700X 8-Core Processor");
    // Processors listed without a model name, and no processors at all.
    EXPECT_EQ(first_processor_brand("processor\t: 0\nBogoMIPS\t: 48.00\n"), "");
    EXPECT_EQ(first_processor_brand(""), "");
}

TEST(SystemReaderTest, MemoryInUseIsTotalLessAvailable) {
    const struct {
        std::string_view text;
        // Total first, then used, both in bytes while the text counts kB: (16777216 - 4194304) *
        // 1024 = 12884901888. Without MemAvailable, MemFree is subtracted instead.
        MemoryFigures figures;
    } cases[] = {
        {"MemTotal:       16777216 kB\nMemFree:         1048576 kB\n"
         "MemAvailable:    4194304 kB\n",
         {17179869184u, 12884901888u}},
        // A kernel without MemAvailable.
        {"MemTotal: 2048 kB\nMemFree: 1024 kB\n", {2097152u, 1048576u}},
        // Never below zero.
        {"MemTotal: 1024 kB\nMemAvailable: 2048 kB\n", {1048576u, 0u}},
        {"garbage\n", {0u, 0u}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_meminfo(c.text), c.figures) << c.text;
    }
}

TEST(SystemReaderTest, ReadsThisMachine) {
    const SystemSnapshot snapshot = read_system_snapshot();
    EXPECT_FALSE(snapshot.kernel_version.empty());
    EXPECT_GT(snapshot.total_memory, 0u);
    EXPECT_LE(snapshot.used_memory, snapshot.total_memory);
}

}  // namespace
}  // namespace razuvod::engine
