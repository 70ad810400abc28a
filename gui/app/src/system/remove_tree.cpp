/*
 * Deletes a folder recursively, but only after checking the path against the places that must not
 * be removed.
 */
#include "system/remove_tree.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::app::system {
namespace {

namespace fs = std::filesystem;

// Whether `a` and `b` name the same folder once "." and ".." and repeated slashes are gone.
bool same_folder(const fs::path& a, const fs::path& b) {
    // Appending "" ends both paths in a slash, so "/home/u" and "/home/u/." both become "/home/u/"
    // and compare equal.
    return a.lexically_normal() / "" == b.lexically_normal() / "";
}

bool is_protected(const fs::path& folder) {
    if (folder.empty() || same_folder(folder, folder.root_path())) {
        return true;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return false;
    }
    std::error_code error;
    // The text comparison misses a symbolic link to the home folder; equivalent compares the files
    // themselves. It answers false on an error, so a folder that does not exist is not protected.
    if (same_folder(folder, home) || fs::equivalent(folder, home, error)) {
        return true;
    }
    return false;
}

}  // namespace

Result<void> remove_folder_tree(const fs::path& folder, Location where) {
    if (is_protected(folder)) {
        return fail(Error::other(fmt::format("refusing to remove \"{}\"", folder.string())), where);
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
        return std::unexpected(to_error_stack(error, where));
    }
    return {};
}

}  // namespace razuvod::app::system
