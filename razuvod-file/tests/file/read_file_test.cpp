/*
 * Checks which names read_regular_file_if_exists will read, using real files, links, a FIFO and a
 * folder made in a temporary directory owned by the fixture. A missing name is a success without a
 * value, while a refused one is an error carrying both a system code and a text that ends in the
 * path.
 */
#include "file/read_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foreign/io_error.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod {
namespace {

namespace fs = std::filesystem;

class ReadRegularFileTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path path = dir_.path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    fs::path path(const std::string& name) const { return dir_.path() / name; }

  private:
    test_support::TempDir dir_{"razuvod-read-file"};
};

TEST_F(ReadRegularFileTest, ReadsARegularFileWithinTheLimitAndNothingWhenAbsent) {
    // Five bytes under a limit of 5 pass, so the limit is inclusive; the six bytes of "large" in
    // the next test are one too many.
    EXPECT_EQ(read_regular_file_if_exists(write("small", "12345"), 5).value(),
              std::optional<std::string>("12345"));
    EXPECT_EQ(read_regular_file_if_exists(path("missing"), 5).value(), std::nullopt);
}

TEST_F(ReadRegularFileTest, RefusesLinksWhatIsNotARegularFileAndWhatIsTooLarge) {
    // Four bytes are within the limit, so a refusal of the link to this file can come only from
    // its being a link.
    const fs::path outside = write("outside", "kept");
    fs::create_symlink(outside, path("to-outside"));
    fs::create_symlink("/dev/zero", path("to-zero"));
    // No process opens the other end, so a plain blocking open for reading would hang here instead
    // of failing.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(path("folder"));
    const struct {
        std::string name;
        int code;
        std::string why;
    } cases[] = {
        {"to-outside", ELOOP, "refusing to follow a symbolic link"},
        {"to-zero", ELOOP, "refusing to follow a symbolic link"},
        {"fifo", EINVAL, "not a regular file"},
        {"folder", EINVAL, "not a regular file"},
        {"large", EFBIG, "larger than 5 bytes"},
    };
    write("large", "123456");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_regular_file_if_exists(path(c.name), 5);
        ASSERT_FALSE(read.has_value());
        const auto* io = downcast<IoError>(read.error().error());
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->raw_os_error(), c.code);
        EXPECT_EQ(read.error().error().to_string(), c.why + ": " + path(c.name).string());
    }
    EXPECT_EQ(read_regular_file_if_exists(outside, 5).value(), std::optional<std::string>("kept"));
}

}  // namespace
}  // namespace razuvod
