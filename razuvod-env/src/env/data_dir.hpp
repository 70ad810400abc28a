#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::env {

// The identifier the data folder is named after until the application sets its own.
inline constexpr std::string_view DEFAULT_APP_IDENTIFIER = "razuvod";

// Where the application's data lives: the per-user data folder ($XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share) joined with the application identifier. Builds with
// different identifiers keep separate data. Once the branch data directory has been determined
// the identifier is frozen, so every part of the process agrees on one folder.
//
// Any thread may call any operation. The identifier and the branch data directory each have a
// lock, and no operation holds both.
class DataDirs {
  public:
    // Fails with an I/O error of kind invalid input when the identifier is empty or holds a
    // slash or a backslash ("." and ".." are accepted), and with one of kind other once the
    // branch data directory has been determined, even for the same identifier. A failure
    // changes nothing.
    Result<void> set_app_identifier(std::string identifier,
                                    Location where = std::source_location::current());

    std::string get_app_identifier() const;

    // The per-user data folder joined with the identifier; none without $XDG_DATA_HOME or
    // $HOME. Creates nothing.
    std::optional<std::filesystem::path> app_data_dir() const;

    // app_data_dir(), created with its missing parents (0777 before the umask) on the first
    // call that finds one, and returned from the cache ever after without touching the file
    // system. None, or a failed creation, caches nothing, so a later call tries again.
    // Concurrent first calls create the folder once and all get the same path.
    Result<std::optional<std::filesystem::path>> branch_data_dir(
        Location where = std::source_location::current());

  private:
    mutable std::mutex identifier_mutex_;
    std::string identifier_{DEFAULT_APP_IDENTIFIER};  // guarded by identifier_mutex_
    std::mutex branch_mutex_;
    std::optional<std::filesystem::path> branch_data_dir_;  // guarded by branch_mutex_
};

// The process-wide values, used through the functions below.
DataDirs& data_dirs();

inline Result<void> set_app_identifier(std::string identifier,
                                       Location where = std::source_location::current()) {
    return data_dirs().set_app_identifier(std::move(identifier), where);
}

inline std::string get_app_identifier() {
    return data_dirs().get_app_identifier();
}

inline std::optional<std::filesystem::path> app_data_dir() {
    return data_dirs().app_data_dir();
}

inline Result<std::optional<std::filesystem::path>> branch_data_dir(
    Location where = std::source_location::current()) {
    return data_dirs().branch_data_dir(where);
}

}  // namespace razuvod::env
