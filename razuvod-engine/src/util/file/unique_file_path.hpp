#pragma once

#include <cstdint>
#include <filesystem>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// Free file names next to existing files. The numbered variants of folder/stem.ext form a
// chain in which each link is made from the stem of the link before it: stem.ext,
// stem_1.ext, stem_1_2.ext, stem_1_2_3.ext, ... ("stem_1" and so on without an extension).
// At most 5000 numbered variants are tried.

// The variant that follows `candidate` in the chain: its file name becomes "{stem}_{number}.{ext}"
// or, without an extension, "{stem}_{number}". The candidate must have a file name.
std::filesystem::path numbered_variant(const std::filesystem::path& candidate,
                                       std::uint32_t number);

// The path itself when nothing (file, folder or anything else) is there, otherwise the first
// free variant of its chain. Fails with "Too many files with the same name: {last variant}"
// when all 5000 variants exist, and with EngineError::InvalidFilePath for an existing path
// without a file name.
//
// Two callers can be given the same free name; a caller that creates the file uses
// create_unique_file instead.
Result<std::filesystem::path> get_unique_file_path(
    const std::filesystem::path& path, Location where = std::source_location::current());

// Walks the same chain and creates the first name that is free as an empty file, exclusively
// (O_EXCL), so that concurrent writers never share one file: a name taken meanwhile is passed
// over. Returns the path of the file created, which the caller then writes. Fails as
// get_unique_file_path does, and with the system error when a file cannot be created for
// another reason than an existing entry.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& path,
                                                 Location where = std::source_location::current());

}  // namespace razuvod::engine
