/*
 * Gives the export tests the ok helper and whole-file reading and writing in binary mode, so
 * contents are compared byte for byte.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "error_stack/result.hpp"
#include "testing/ok.hpp"

namespace razuvod::engine {

using razuvod::test_support::ok;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held before; the folder has to exist already.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace razuvod::engine
