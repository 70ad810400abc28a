/*
 * Checks how a free file name is found next to taken ones, first as pure path arithmetic and then
 * against a temporary folder. Each numbered name is built from the candidate before it, so the
 * numbers pile up in the stem. get_unique_file_path returns a name, while create_unique_file also
 * creates the empty file, which is why two calls in a row give different names.
 */
#include "util/file/unique_file_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"
#include "util_test_dir.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

// Writes one byte, so a touched file has size 1 and can be told from the empty files that
// create_unique_file makes.
void touch(const fs::path& path) {
    std::ofstream(path).put('x');
}

TEST(NumberedVariantTest, NumbersTheStemOfTheCandidate) {
    EXPECT_EQ(numbered_variant("/d/summary.md", 1), "/d/summary_1.md");
    EXPECT_EQ(numbered_variant("/d/summary_1.md", 2), "/d/summary_1_2.md");
    EXPECT_EQ(numbered_variant("/d/notes", 1), "/d/notes_1");
    // The number goes before the last extension, and a leading dot starts a stem, not an
    // extension.
    EXPECT_EQ(numbered_variant("/d/a.tar.gz", 1), "/d/a.tar_1.gz");
    EXPECT_EQ(numbered_variant("/d/.hidden", 1), "/d/.hidden_1");
}

class UniqueFilePathTest : public testing::Test {
  protected:
    TestDir dir_;
};

TEST_F(UniqueFilePathTest, FreePathIsReturnedUnchanged) {
    EXPECT_EQ(get_unique_file_path(dir_.path() / "a.txt"), dir_.path() / "a.txt");
}

TEST_F(UniqueFilePathTest, WalksTheChainOfNumberedVariants) {
    touch(dir_.path() / "notes");
    EXPECT_EQ(get_unique_file_path(dir_.path() / "notes"), dir_.path() / "notes_1");

    // With a.txt and a_1.txt taken, the second step numbers a_1.txt and not a.txt, which gives
    // a_1_2.txt.
    touch(dir_.path() / "a.txt");
    touch(dir_.path() / "a_1.txt");
    EXPECT_EQ(get_unique_file_path(dir_.path() / "a.txt"), dir_.path() / "a_1_2.txt");

    // A free "a_2.txt" is not on the chain.
    touch(dir_.path() / "a_1_2.txt");
    EXPECT_EQ(get_unique_file_path(dir_.path() / "a.txt"), dir_.path() / "a_1_2_3.txt");
}

TEST_F(UniqueFilePathTest, AFolderTakesTheName) {
    fs::create_directory(dir_.path() / "summary.md");
    EXPECT_EQ(get_unique_file_path(dir_.path() / "summary.md"), dir_.path() / "summary_1.md");
}

TEST_F(UniqueFilePathTest, CreateUniqueFileClaimsEachNameOnce) {
    touch(dir_.path() / "summary.md");
    const Result<fs::path> first = create_unique_file(dir_.path() / "summary.md");
    const Result<fs::path> second = create_unique_file(dir_.path() / "summary.md");
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*first, dir_.path() / "summary_1.md");
    EXPECT_EQ(*second, dir_.path() / "summary_1_2.md");
    EXPECT_EQ(fs::file_size(*first), 0U);
    EXPECT_EQ(fs::file_size(dir_.path() / "summary.md"), 1U);  // the existing file untouched
}

TEST_F(UniqueFilePathTest, CreateUniqueFileReportsOtherFailures) {
    // A missing parent folder is an error of its own: it is reported and not taken for an occupied
    // name that calls for the next number.
    const Result<fs::path> created = create_unique_file(dir_.path() / "missing" / "a.txt");
    ASSERT_FALSE(created.has_value());
    const auto* io = downcast<IoError>(created.error().error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->raw_os_error(), ENOENT);
}

TEST_F(UniqueFilePathTest, AnExistingPathWithoutFileNameIsRefused) {
    // Appending an empty path adds a trailing separator, so the path names the existing folder but
    // has no file name to number.
    const Result<fs::path> unique = get_unique_file_path(dir_.path() / "");
    ASSERT_FALSE(unique.has_value());
    EXPECT_TRUE(root_is(unique.error(), EngineError::Kind::InvalidFilePath));
    EXPECT_EQ(unique.error().error().to_string(),
              "Invalid file path: " + (dir_.path() / "").string());
}

}  // namespace
}  // namespace razuvod::engine
