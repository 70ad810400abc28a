#pragma once

#include <filesystem>
#include <string>

namespace razuvod::engine {

// The file's name as the logs show it; "unknown" for a path that names no file.
inline std::string file_name_of(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    return name.empty() ? "unknown" : name;
}

}  // namespace razuvod::engine
