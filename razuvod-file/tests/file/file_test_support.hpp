#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace razuvod::file_testing {

// The file's bytes, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace razuvod::file_testing
