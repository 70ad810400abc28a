/*
 * Lays out one arrangement of model folders per table row under a temporary data home, calls
 * migrate() once, then checks what stands at both paths and what was logged. The fixture redirects
 * the data directory before the test body runs and captures the log events. Both folders hold a
 * file of the same name but with different text, "old" or "new", so the text found in "models"
 * afterwards shows which folder it came from.
 */
#include "initialize/migrate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "temp_home.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using log::testing::CapturedEvent;

// What stands at a path afterwards.
enum class Entry { Missing, Folder, LinkToModels, DanglingLink };

// Uses symlink_status, which does not follow links, so a link is reported as itself and not as
// what it leads to. A link counts as LinkToModels only if its stored target equals `models`
// exactly; any other link is DanglingLink, without a look at whether its target exists. A plain
// file would come out as Missing.
Entry entry_at(const fs::path& path, const fs::path& models) {
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
        return fs::read_symlink(path) == models ? Entry::LinkToModels : Entry::DanglingLink;
    }
    return fs::is_directory(status) ? Entry::Folder : Entry::Missing;
}

struct MigrateCase {
    const char* name;
    bool old_folder;
    bool models_folder;
    // Excludes old_folder: both would stand at the same path, and creating the link there would
    // throw.
    bool old_dangling_link;
    Entry old_after;
    Entry models_after;
    bool moved;  // the old folder's model is now in "models", with the two info lines

    friend void PrintTo(const MigrateCase& c, std::ostream* out) { *out << c.name; }
};

class Migrate : public log::testing::LogCaptureTest,
                public ::testing::WithParamInterface<MigrateCase> {
  protected:
    testing::TempDataHome home_;
};

TEST_P(Migrate, MovesOnlyAnOldFolderThatStandsAlone) {
    const MigrateCase& c = GetParam();
    const fs::path resources = home_.app_data_dir() / "resources";
    const fs::path old = resources / "transcription_models";
    const fs::path models = resources / "models";
    fs::create_directories(resources);
    if (c.old_folder) {
        fs::create_directory(old);
        std::ofstream(old / "ggml-base.bin") << "old";
    }
    if (c.models_folder) {
        fs::create_directory(models);
        std::ofstream(models / "ggml-base.bin") << "new";
    }
    if (c.old_dangling_link) {
        // Nothing creates "gone", so the link exists while its target does not.
        fs::create_directory_symlink(resources / "gone", old);
    }

    EXPECT_TRUE(migrate());

    EXPECT_EQ(entry_at(old, models), c.old_after);
    EXPECT_EQ(entry_at(models, models), c.models_after);
    if (c.models_folder || c.moved) {
        std::ifstream model(models / "ggml-base.bin");
        // A model file that is absent reads as an empty string, which matches neither text.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(model), {}), c.moved ? "old" : "new");
    }
    if (c.moved) {
        // Comparing the whole list also fixes the order, the move before the link, and rules out
        // further lines.
        EXPECT_EQ(
            events(),
            (std::vector<CapturedEvent>{
                {log::Level::Info, "razuvod_lib::initialize::migrate",
                 "Transcription models directory has been moved to \"" + models.string() + "\""},
                {log::Level::Info, "razuvod_lib::initialize::migrate",
                 "Created symlink from \"" + old.string() + "\" to \"" + models.string() + "\""},
            }));
    } else {
        EXPECT_TRUE(events().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Migrate,
    ::testing::Values(
        MigrateCase{"both", true, true, false, Entry::Folder, Entry::Folder, false},
        MigrateCase{"only_models", false, true, false, Entry::Missing, Entry::Folder, false},
        MigrateCase{"only_old", true, false, false, Entry::LinkToModels, Entry::Folder, true},
        MigrateCase{"neither", false, false, false, Entry::Missing, Entry::Missing, false},
        MigrateCase{"old_is_dangling_link", false, false, true, Entry::DanglingLink, Entry::Missing,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razuvod::app
