// The reset in a child process over temporary data, home and temporary folders, and the
// folders a removal refuses.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/engine_settings.hpp"
#include "system/remove_tree.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::system {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Creates the missing parent folders first, since opening a stream does not.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// The files of every folder under `root`, relative to it.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // A missing root and an empty one look the same to the caller: both give an empty list.
    if (!fs::exists(root)) {
        return out;
    }
    // Folders are listed along with files, so an empty folder such as folder.log shows up too.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(entry.path(), root).string());
    }
    // The iteration order is unspecified, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

class ResetTest : public ::testing::Test {
  protected:
    // Also called by a test itself, once for each case, to rebuild what the last reset removed.
    void SetUp() override {
        touch(data / "resources" / "model" / "weights.bin");
        touch(data / "a.log");
        touch(data / "b.log");
        touch(data / "notes.txt");
        // A folder whose name ends like a log file's: removing the logs must leave it.
        fs::create_directories(data / "folder.log");
        fs::create_directories(home);
        fs::create_directories(tmp);

        EngineSettings settings = *EngineSettings::load(data);
        // The opposite of the default, so that a reset of the settings can be seen.
        settings.audio_preprocessing_enabled = false;
        ASSERT_TRUE(settings.write().has_value());
    }

    // Runs the reset in a child with these folders; its exit status.
    // With `no_writes`, the child may write no byte to a file.
    int run_reset(const std::string& choices, bool no_writes = false) const {
        // The child sets its own environment, so the test process keeps its variables and its
        // limits.
        const pid_t child = ::fork();
        if (child == 0) {
            if (no_writes) {
                // A file size limit of zero makes writes to files fail. SIGXFSZ has to be ignored,
                // as it would otherwise kill the child instead of letting the write return an
                // error; the limit and the ignored signal both survive execv.
                const rlimit none{0, 0};
                ::signal(SIGXFSZ, SIG_IGN);
                ::setrlimit(RLIMIT_FSIZE, &none);
            }
            ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            // The program comes first, then one argument for each character: "0100" becomes "0",
            // "1", "0", "0".
            std::vector<std::string> args = {RAZUVOD_RESET_CHILD};
            for (char choice : choices) {
                args.emplace_back(1, choice);
            }
            std::vector<char*> argv;
            for (std::string& arg : args) {
                // The pointers lead into the strings of args, which must not change from here to
                // execv.
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal gives -1 and a failed execv 127, so neither is mistaken for 0,
        // a finished reset, or 3, a reset that returned.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool settings_are_default() const {
        return EngineSettings::load(data)->audio_preprocessing_enabled;
    }

    TempDir root{"rz_reset"};
    // The child gets the parent of this folder as XDG_DATA_HOME. The paths here are built from
    // root, which must stay declared first.
    fs::path data = root.path() / "data" / "razuvod";
    fs::path home = root.path() / "home";
    fs::path tmp = root.path() / "tmp";
};

TEST_F(ResetTest, EachChoiceRemovesItsFilesAndEndsTheProcess) {
    struct Case {
        std::string choices;  // settings, logs, downloads, runUninstaller
        bool settings_reset;
        std::vector<std::string> left;
    };
    const std::vector<std::string> all = {"a.log",
                                          "b.log",
                                          "folder.log",
                                          "notes.txt",
                                          "resources",
                                          "resources/model",
                                          "resources/model/weights.bin",
                                          "settings.json"};
    // "1000" keeps settings.json but with default values, and "0010" takes the resources folder
    // itself along with its content. notes.txt survives each choice made alone, yet settings, logs
    // and downloads together leave nothing at all.
    const std::vector<Case> cases = {
        {"0000", false, all},
        {"1000", true, all},
        {"0100",
         false,
         {"folder.log", "notes.txt", "resources", "resources/model", "resources/model/weights.bin",
          "settings.json"}},
        {"0010", false, {"a.log", "b.log", "folder.log", "notes.txt", "settings.json"}},
        {"0001", false, all},
        {"1110", false, {}},
        {"1111", false, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.choices);
        SetUp();
        EXPECT_EQ(run_reset(each.choices), 0);
        EXPECT_EQ(tree(data), each.left);
        // With nothing left there is no settings file to look into.
        if (!each.left.empty()) {
            EXPECT_EQ(settings_are_default(), each.settings_reset);
        }
        EXPECT_TRUE(tree(tmp).empty());
        EXPECT_TRUE(tree(home).empty());
        // Clears what the case left, so the next SetUp starts from an empty place.
        fs::remove_all(data);
    }
}

TEST_F(ResetTest, AFailingStepEndsTheResetAndTheProcessKeepsRunning) {
    // The settings cannot be written, so nothing after them is done.
    EXPECT_EQ(run_reset("1111", /*no_writes=*/true), 3);
    // The old value is still on disk: the failed write did not damage the file.
    EXPECT_FALSE(settings_are_default());
    EXPECT_TRUE(fs::exists(data / "a.log"));
    EXPECT_TRUE(fs::exists(data / "resources" / "model" / "weights.bin"));
}

TEST(RemoveFolderTreeTest, RefusesTheEmptyPathAndTheHomeFolder) {
    TempDir home("rz_reset_home");
    touch(home.path() / "keep.txt");
    const char* old_home = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = old_home != nullptr ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);

    EXPECT_FALSE(remove_folder_tree("").has_value());
    EXPECT_FALSE(remove_folder_tree(home.path()).has_value());
    // This is the home folder spelled with "/./" at its end, so comparing the plain text of the
    // paths would let it through.
    EXPECT_FALSE(remove_folder_tree(home.path() / "." / "").has_value());
    EXPECT_TRUE(fs::exists(home.path() / "keep.txt"));

    // Nothing to remove counts as success, even below the home folder.
    EXPECT_TRUE(remove_folder_tree(home.path() / "missing").has_value());

    ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace razuvod::app::system
