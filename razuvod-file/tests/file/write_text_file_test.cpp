/*
 * Runs the whole-file writers against a temporary directory and compares the bytes, size and mode
 * found on disk afterwards. The synchronous form covers content, truncation, permissions and
 * system errors; the last test starts several background writes and collects each outcome through
 * its handle. Failures are compared by the system code inside the error stack.
 */
#include "file/write_text_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "foreign/io_error.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod {
namespace {

namespace fs = std::filesystem;

using file_testing::read_file;

// Gives -1 when the error is not an IoError or holds no system code; errno values are positive, so
// -1 matches no expected code.
int os_error_of(const ErrorStack& error) {
    const auto* io = downcast<IoError>(error.error());
    return io != nullptr ? io->raw_os_error().value_or(-1) : -1;
}

class WriteTextFileTest : public testing::Test {
  protected:
    test_support::TempDir dir_{"razuvod-file"};
};

TEST_F(WriteTextFileTest, WritesTheBytesUnchanged) {
    const fs::path path = dir_.path() / "summary.md";
    // Multi-byte characters, both kinds of line ending and a missing final newline would each
    // expose a conversion.
    const std::string text = "# 要約\r\nline\nend";
    ASSERT_TRUE(write_all_utf8_bom_with_os_default_sync(path, text).has_value());
    EXPECT_EQ(read_file(path), text);  // no byte-order mark, line endings as given
}

TEST_F(WriteTextFileTest, ReplacesTheWholeContent) {
    const fs::path path = dir_.path() / "out.txt";
    // These 29 bytes are longer than the new text: without truncation, 26 of them would remain
    // after "new".
    std::ofstream(path) << "a much longer earlier content";
    ASSERT_TRUE(write_all_utf8_bom_with_os_default_sync(path, "new").has_value());
    EXPECT_EQ(read_file(path), "new");
    // Writing nothing must still empty the file and leave it in place.
    ASSERT_TRUE(write_all_utf8_bom_with_os_default_sync(path, "").has_value());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0U);
}

TEST_F(WriteTextFileTest, NewFileGetsDefaultPermissions) {
    // The umask can be read only by setting it, so it is set to 0 and put back at once, before the
    // file is created.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const fs::path path = dir_.path() / "new.txt";
    ASSERT_TRUE(write_all_utf8_bom_with_os_default_sync(path, "x").has_value());
    struct stat metadata {};
    ASSERT_EQ(::stat(path.c_str(), &metadata), 0);
    // The 0777 mask drops the file type bits. With a umask of 022, the expected mode is 0666 &
    // ~022 = 0644.
    EXPECT_EQ(metadata.st_mode & 0777, 0666 & ~mask);
}

TEST_F(WriteTextFileTest, FailuresCarryTheSystemError) {
    // Opening with O_CREAT makes only the last path component, so the absent folder "no" gives
    // ENOENT.
    const Result<void> missing_folder =
        write_all_utf8_bom_with_os_default_sync(dir_.path() / "no" / "a.txt", "x");
    ASSERT_FALSE(missing_folder.has_value());
    EXPECT_EQ(os_error_of(missing_folder.error()), ENOENT);
    // A match at position 0 tests the start of the text alone, leaving room for whatever the error
    // stack adds after it.
    EXPECT_EQ(missing_folder.error().to_string().rfind("No such file or directory (os error 2)", 0),
              0U);

    const Result<void> folder = write_all_utf8_bom_with_os_default_sync(dir_.path(), "x");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(os_error_of(folder.error()), EISDIR);
}

TEST_F(WriteTextFileTest, AsynchronousWritesRunTogether) {
    const fs::path markdown = dir_.path() / "summary.md";
    const fs::path text = dir_.path() / "summary.txt";
    // All three writes are started before the first wait, so they may overlap, and the failing one
    // must not disturb the others.
    PendingFileWrite markdown_write = write_all_utf8_bom_with_os_default(markdown, "**要約**");
    PendingFileWrite text_write = write_all_utf8_bom_with_os_default(text, "要約");
    PendingFileWrite failing_write =
        write_all_utf8_bom_with_os_default(dir_.path() / "no" / "a.txt", "x");

    EXPECT_TRUE(markdown_write.wait().has_value());
    EXPECT_TRUE(text_write.wait().has_value());
    const Result<void> failed = failing_write.wait();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(os_error_of(failed.error()), ENOENT);

    // The files are read only after their waits have returned, because until then they may be
    // absent or incomplete.
    EXPECT_EQ(read_file(markdown), "**要約**");
    EXPECT_EQ(read_file(text), "要約");
}

}  // namespace
}  // namespace razuvod
