#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "error_stack/result.hpp"

namespace razuvod::engine {

struct InputFileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// A media file open for reading, closed when dropped.
using InputFile = std::unique_ptr<std::FILE, InputFileCloser>;

// Opens `path` for reading; a failure is the operating system's I/O error.
Result<InputFile> open_input_file(const std::filesystem::path& path);

}  // namespace razuvod::engine
