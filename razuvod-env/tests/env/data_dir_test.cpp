/*
 * Exercises the data folder against a throwaway home directory. The fixture points HOME at a fresh
 * temporary folder, unsets XDG_DATA_HOME and gives each test its own DataDirs, so a path cached or
 * an identifier frozen in one test does not reach the next.
 */
#include "env/data_dir.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foreign/io_error.hpp"

namespace razuvod::env {
namespace {

namespace fs = std::filesystem;

// A failed ASSERT leaves only this helper, not the calling test. The null check must come first,
// as the lines after it read through io.
void expect_io_error(const ErrorStack& error, std::errc kind, std::string_view text) {
    const auto* io = downcast<IoError>(error.error());
    ASSERT_NE(io, nullptr) << error.to_string();
    EXPECT_EQ(io->code(), kind);
    EXPECT_EQ(io->to_string(), text);
}

// A temporary folder standing in for the user's home, with HOME and XDG_DATA_HOME restored
// afterwards.
class DataDirsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // nullopt records that the variable was unset, which TearDown must tell apart from one
            // set to an empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = (fs::temp_directory_path() / "razuvod-env-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so it needs a writable string, and
        // root_ can only be taken from it afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", root_.c_str(), 1);
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
        fs::remove_all(root_);
    }

    // The folder expected while HOME is root_ and XDG_DATA_HOME is unset or ignored.
    fs::path default_folder(std::string_view identifier = DEFAULT_APP_IDENTIFIER) const {
        return root_ / ".local" / "share" / identifier;
    }

    fs::path root_;
    DataDirs dirs_;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DataDirsTest, IdentifierMustBeOneNonEmptyPathComponent) {
    struct Case {
        std::string identifier;
        bool accepted;
    };
    for (const auto& [identifier, accepted] : std::vector<Case>{
             {"", false}, {"a/b", false}, {"a\\b", false}, {"..", true}, {"other", true}}) {
        // Refused identifiers must leave the last accepted one standing; for the first three cases
        // that is still the default.
        const std::string before = dirs_.get_app_identifier();
        auto set = dirs_.set_app_identifier(identifier);
        if (accepted) {
            EXPECT_TRUE(set) << identifier;
            EXPECT_EQ(dirs_.get_app_identifier(), identifier);
        } else {
            ASSERT_FALSE(set) << identifier;
            expect_io_error(set.error(), std::errc::invalid_argument,
                            "app identifier must be a single non-empty path component");
            EXPECT_EQ(dirs_.get_app_identifier(), before) << identifier;
        }
    }
}

TEST_F(DataDirsTest, AppDataDirFollowsTheXdgVariablesAndCreatesNothing) {
    EXPECT_EQ(dirs_.app_data_dir(), default_folder());

    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ASSERT_TRUE(dirs_.set_app_identifier("branch"));
    EXPECT_EQ(dirs_.app_data_dir(), root_ / "data" / "branch");

    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // ignored: not absolute
    EXPECT_EQ(dirs_.app_data_dir(), default_folder("branch"));

    // Two of the paths above lie under .local, yet asking for them made no folder.
    EXPECT_FALSE(fs::exists(root_ / ".local"));
}

TEST_F(DataDirsTest, WithoutHomeOrXdgDataHomeThereIsNoFolderUntilOneAppears) {
    ::unsetenv("HOME");
    EXPECT_EQ(dirs_.app_data_dir(), std::nullopt);
    auto absent = dirs_.branch_data_dir();
    // Having no folder is a success holding nullopt, not an error, so the outer result and the
    // inner optional are checked apart.
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);

    // Nothing was fixed: the identifier may still change and a later call finds the folder.
    ASSERT_TRUE(dirs_.set_app_identifier("later"));
    ::setenv("HOME", root_.c_str(), 1);
    auto found = dirs_.branch_data_dir();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, default_folder("later"));
    EXPECT_TRUE(fs::is_directory(default_folder("later")));
}

TEST_F(DataDirsTest, BranchDataDirIsCreatedOnceThenCachedAndFreezesTheIdentifier) {
    auto first = dirs_.branch_data_dir();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, default_folder());
    ASSERT_TRUE(fs::is_directory(default_folder()));

    // The second call answers from the cache: a folder removed meanwhile is not made again,
    // and a changed environment no longer matters.
    fs::remove(default_folder());
    ::setenv("XDG_DATA_HOME", (root_ / "elsewhere").c_str(), 1);
    auto second = dirs_.branch_data_dir();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, default_folder());
    EXPECT_FALSE(fs::exists(default_folder()));

    // The second identifier is the one already in force: it too is refused, as the check looks
    // only at whether a path is cached.
    for (const char* identifier : {"other", "razuvod"}) {
        auto set = dirs_.set_app_identifier(identifier);
        ASSERT_FALSE(set) << identifier;
        expect_io_error(set.error(), std::errc::io_error,
                        "app identifier cannot change after branch data initialization");
    }
    EXPECT_EQ(dirs_.get_app_identifier(), "razuvod");
}

TEST_F(DataDirsTest, FailedCreationIsReturnedAndTriedAgainLater) {
    // A plain file where a parent folder should be makes the creation fail whatever rights the
    // user has.
    std::ofstream(root_ / "file") << "x";
    ::setenv("XDG_DATA_HOME", (root_ / "file" / "data").c_str(), 1);

    auto failed = dirs_.branch_data_dir();
    ASSERT_FALSE(failed);
    const auto* cause = downcast<IoError>(failed.error().error());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), std::errc::not_a_directory);
    EXPECT_TRUE(dirs_.set_app_identifier("razuvod"));  // nothing was fixed

    // With the file gone the same path can be created; success shows that the failure was not
    // cached.
    fs::remove(root_ / "file");
    auto retried = dirs_.branch_data_dir();
    ASSERT_TRUE(retried);
    EXPECT_EQ(*retried, root_ / "file" / "data" / "razuvod");
    EXPECT_TRUE(fs::is_directory(root_ / "file" / "data" / "razuvod"));
}

TEST_F(DataDirsTest, ConcurrentFirstCallsAgreeOnOnePath) {
    std::vector<std::optional<fs::path>> seen(8);
    {
        // The inner scope ends by joining the threads, so the slots are all written before the
        // loop below reads them. Each thread writes only its own slot, which needs no lock.
        std::vector<std::jthread> threads;
        for (auto& slot : seen) {
            threads.emplace_back([&] {
                auto dir = dirs_.branch_data_dir();
                // A failed call is stored as nullopt, which then differs from the expected folder.
                slot = dir ? *dir : std::nullopt;
            });
        }
    }
    for (const auto& path : seen) {
        EXPECT_EQ(path, default_folder());
    }
}

TEST(ProcessDataDirs, StartsWithTheBuiltInIdentifier) {
    // Goes through the process-wide instance, which the fixture tests leave alone by using their
    // own dirs_.
    EXPECT_EQ(get_app_identifier(), "razuvod");
}

}  // namespace
}  // namespace razuvod::env
