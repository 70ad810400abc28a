/*
 * Runs rewrite_file_contents against real files in a temporary folder and reads back what is left
 * on disk. The tests cover a replaced file, a first file, a symbolic link and targets that can't
 * be written. Small helpers read contents, permission bits and the number of folder entries, so a
 * test can check the state around the file as well as its text.
 */
#include "util/file/replacement_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foreign/io_error.hpp"
#include "util_test_dir.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which closes the file, so the
    // text is on disk before a test reads it or changes its mode.
    std::ofstream(path, std::ios::binary) << text;
}

// stat follows symbolic links and also reports the file type; the mask keeps just the permission
// bits, with setuid, setgid and sticky.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class RewriteFileContentsTest : public testing::Test {
  protected:
    TestDir dir_;
};

TEST_F(RewriteFileContentsTest, ReplacesTheContentsAndKeepsThePermissionBits) {
    const fs::path file = dir_.path() / "settings.json";
    // The old text is longer than the new one, so writing over it without truncation would leave a
    // tail and fail the comparison.
    write_file(file, "old contents that are longer");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    ASSERT_TRUE(rewrite_file_contents(file, "new").has_value());

    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0640U);
    EXPECT_EQ(entries_in(dir_.path()), 1U);  // no temporary file left behind
}

TEST_F(RewriteFileContentsTest, GivesAFirstFileTheModeAskedFor) {
    const fs::path file = dir_.path() / "key";
    ASSERT_TRUE(rewrite_file_contents(file, "secret", 0600).has_value());
    EXPECT_EQ(read_file(file), "secret");
    EXPECT_EQ(mode_of(file), 0600U);
}

TEST_F(RewriteFileContentsTest, ReplacesTheTargetOfASymbolicLinkNotTheLink) {
    fs::create_directory(dir_.path() / "real");
    const fs::path target = dir_.path() / "real" / "settings.json";
    write_file(target, "old");
    const fs::path link = dir_.path() / "settings.json";
    // A relative link target is resolved from the folder of the link, not from the working
    // directory.
    fs::create_symlink("real/settings.json", link);

    ASSERT_TRUE(rewrite_file_contents(link, "new").has_value());

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
}

TEST_F(RewriteFileContentsTest, RefusesAnExistingFileThatCannotBeOpenedForWriting) {
    // A folder in the file's place stands for a file the user may not write (tests run as root).
    const fs::path file = dir_.path() / "settings.json";
    fs::create_directory(file);

    const Result<void> result = rewrite_file_contents(file, "new");

    ASSERT_FALSE(result.has_value());
    const auto* io = downcast<IoError>(result.error().error());
    ASSERT_NE(io, nullptr);
    // Opening a folder for writing fails with EISDIR even for root, which permission bits would
    // not stop.
    EXPECT_EQ(io->raw_os_error(), EISDIR);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(entries_in(dir_.path()), 1U);
}

TEST_F(RewriteFileContentsTest, RefusesAReadOnlyFileForOtherUsersThanRoot) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write a read-only file";
    }
    const fs::path file = dir_.path() / "settings.json";
    write_file(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(rewrite_file_contents(file, "new").has_value());
    EXPECT_EQ(read_file(file), "old");
}

}  // namespace
}  // namespace razuvod::engine
