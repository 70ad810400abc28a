/*
 * Gives the transcript manager tests a temporary folder, the paths of a session's files in it, a
 * manager built on demand and small helpers for files and failed results. The manager is made from
 * the configuration on first use and then kept, so a test changes the configuration or puts files
 * in place before that.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "error/engine_error.hpp"
#include "services/transcript_manager/transcript_manager.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {

namespace fs = std::filesystem;

using razuvod::test_support::ok;

// The default empty text is found in any message, so then only the error kind counts. On a
// mismatch the assertion shows the actual error.
template <typename T>
::testing::AssertionResult fails_with(const Result<T>& result, EngineError::Kind kind,
                                      std::string_view text = {}) {
    if (result) {
        return ::testing::AssertionFailure() << "succeeded";
    }
    const std::string shown = result.error().debug_string();
    if (!root_is(result.error(), kind) || shown.find(text) == std::string::npos) {
        return ::testing::AssertionFailure() << shown;
    }
    return ::testing::AssertionSuccess();
}

// Replaces what the file held. The parent folder must already exist, since a stream creates only
// the file.
inline void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A transcript manager over a "transcripts" folder in a fresh temporary folder, with the
// application's configuration unless a test changes it before the first use.
class ManagerFixture : public ::testing::Test {
  protected:
    fs::path root() const { return folder_.path(); }
    fs::path transcripts() const { return root() / "transcripts"; }
    fs::path internal_dir(const std::string& id) const { return transcripts() / "sessions" / id; }
    fs::path database(const std::string& id) const {
        return internal_dir(id) / "transcript_data.db";
    }
    fs::path backups(const std::string& id) const { return internal_dir(id) / "backups"; }

    // Once built, the manager is not rebuilt when config_ changes.
    TranscriptManager& manager() {
        if (!manager_) {
            manager_.emplace(ok(TranscriptManager::create(config_)));
        }
        return *manager_;
    }

    // A new empty folder for a session's output.
    fs::path output_dir(const std::string& name) {
        const fs::path dir = root() / "output" / name;
        fs::create_directories(dir);
        return dir;
    }

    // Declared first because config_ takes its paths from it, and so that the manager is destroyed
    // before the folder.
    test_support::TempDir folder_{"razuvod-manager"};
    TranscriptManagerConfig config_{
        .transcripts_dir = folder_.path() / "transcripts",
        .history_db_path = folder_.path() / "transcripts" / "history.db",
    };
    std::optional<TranscriptManager> manager_;
};

}  // namespace razuvod::engine
