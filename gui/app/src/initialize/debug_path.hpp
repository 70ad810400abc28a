#pragma once

#include <filesystem>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::app {

// A path in debug form, quoted and escaped: "\"/home/a/log.log\"".
inline std::string debug_path(const std::filesystem::path& path) {
    std::string out;
    write_quoted(out, path.string());
    return out;
}

}  // namespace razuvod::app
