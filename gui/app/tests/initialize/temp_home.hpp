/*
 * Gives a test its own data directory by changing $XDG_DATA_HOME, which belongs to the whole
 * process, so objects of this type must not overlap in parallel threads.
 */
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace razuvod::app::testing {

// A temporary folder as $XDG_DATA_HOME for the test's duration, so that the application data
// directory is <root>/razuvod.
class TempDataHome {
  public:
    TempDataHome() {
        if (const char* value = std::getenv("XDG_DATA_HOME")) {
            saved_ = value;
        }
        // mkdtemp overwrites the six X's in place, so root_ is taken from `pattern` afterwards.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "razuvod-app-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }

    ~TempDataHome() {
        // A variable that was set but empty is set to empty again; one that was absent is removed.
        saved_ ? ::setenv("XDG_DATA_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(root_);
    }

    // A copy would restore the variable and delete the folder twice.
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path app_data_dir() const { return root_ / "razuvod"; }

  private:
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};

}  // namespace razuvod::app::testing
