/*
 * Appends the fixed texts of the missing-folder error to the caller's string, keeping what it
 * already holds.
 */
#include "initialize/app_data_directory_not_found.hpp"

namespace razuvod::app {

void AppDataDirectoryNotFound::write_text(std::string& out) const {
    out += "App data directory not found";
}

void AppDataDirectoryNotFound::write_debug(std::string& out) const {
    out += "AppDataDirectoryNotFound";
}

}  // namespace razuvod::app
