#pragma once

#include <filesystem>
#include <string>

#include "utf8/utf8.hpp"

namespace razuvod::utf8 {

// A path as the system reports and stores it: its bytes as text, each ill-formed UTF-8
// sequence replaced.
inline std::string path_text(const std::filesystem::path& path) {
    return repaired(path.native(), IllFormed::MaximalSubpart);
}

}  // namespace razuvod::utf8
