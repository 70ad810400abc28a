#pragma once

// A whole file's bytes, for the model tests that compare what was written.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace razuvod::app::model::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace razuvod::app::model::testing
