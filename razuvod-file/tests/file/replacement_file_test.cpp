/*
 * Exercises three ways of replacing a file's contents, which differ in how they treat links and
 * permissions. The plain form writes through a link and keeps the target's mode, the private form
 * ends with owner-only access, and the form without following puts a regular file where the link
 * or FIFO stood. Each test builds its own temporary directory and inspects both the named path and
 * whatever must stay untouched.
 */
#include "file/replacement_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_test_support.hpp"
#include "foreign/io_error.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod {
namespace {

namespace fs = std::filesystem;

using file_testing::read_file;

// The query follows links, so for a link this gives the mode of its target.
fs::perms permissions_of(const fs::path& path) {
    return fs::status(path).permissions();
}

TEST(ReplacementFile, KeepsTheReplacedFilesModeAndFollowsALink) {
    test_support::TempDir dir("razuvod-file");
    const fs::path file = dir.path() / "settings.json";
    std::ofstream(file) << "old";
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
    // that lost the old mode would show.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(file, link);

    ASSERT_TRUE(replace_file_contents(link, "new").has_value());
    // The link must survive as a link; the new text and the old mode are then checked on the file
    // it points to.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(permissions_of(file),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ReplacementFile, APrivateFileIsOwnerOnlyWhateverItReplaces) {
    test_support::TempDir dir("razuvod-file");
    // Nothing exists at this path yet, so there is no earlier mode to take over and 0600 must come
    // from the call itself.
    const fs::path fresh = dir.path() / "fresh";
    ASSERT_TRUE(replace_private_file_contents(fresh, "secret").has_value());
    EXPECT_EQ(permissions_of(fresh), fs::perms::owner_read | fs::perms::owner_write);
    const fs::path shared = dir.path() / "shared";
    std::ofstream(shared) << "old";
    // Starting from 0777 shows that the old mode is dropped rather than kept: the result must be
    // 0600.
    fs::permissions(shared, fs::perms::all);
    ASSERT_TRUE(replace_private_file_contents(shared, "secret").has_value());
    EXPECT_EQ(permissions_of(shared), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ReplacementFile, RefusesWhatCannotBeOpenedForWritingAndLeavesIt) {
    test_support::TempDir dir("razuvod-file");
    const fs::path folder = dir.path() / "features.json";
    fs::create_directory(folder);
    const auto replaced = replace_file_contents(folder, "{}");
    ASSERT_FALSE(replaced.has_value());
    const auto* io = downcast<IoError>(replaced.error().error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->raw_os_error(), EISDIR);
    EXPECT_TRUE(fs::is_directory(folder));
    // The folder is still the sole entry, so the refused call left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReplacementFile, WithoutFollowingReplacesALinkOrFifoItselfAndLeavesWhatItNamed) {
    test_support::TempDir dir("razuvod-file");
    const fs::path outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "kept";
    fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path to_outside = dir.path() / "config.json";
    fs::create_symlink(outside, to_outside);
    const fs::path to_zero = dir.path() / "version.json";
    // Reading this device never reaches an end, and writes to it vanish, so the replacement must
    // act on the link's own name.
    fs::create_symlink("/dev/zero", to_zero);
    const fs::path fifo = dir.path() / "manifest.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path regular = dir.path() / "report.json";
    std::ofstream(regular) << "old";
    fs::permissions(regular, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The same call must turn a link to a file, a link to a device, a FIFO and an ordinary file
    // into a regular file holding the new text.
    for (const fs::path& target : {to_outside, to_zero, fifo, regular}) {
        SCOPED_TRACE(target.filename().string());
        ASSERT_TRUE(replace_file_contents_without_following(target, "{}").has_value());
        // The status of the name itself is needed: following a surviving link to outside.txt would
        // also report a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(read_file(target), "{}");
    }
    EXPECT_EQ(read_file(outside), "kept");
    EXPECT_EQ(permissions_of(regular),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A folder is refused in this form too, since it cannot be replaced by a file.
    const fs::path folder = dir.path() / "folder.json";
    fs::create_directory(folder);
    const auto refused = replace_file_contents_without_following(folder, "{}");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(downcast<IoError>(refused.error().error())->raw_os_error(), EISDIR);
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace razuvod
