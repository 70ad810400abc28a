#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// The per-installation secret that keys the checksums of vector index files, so an index file
// written by another installation (a corpus folder copied from elsewhere) is never read.
inline constexpr std::size_t INSTALLATION_KEY_BYTES = 32;

// The key stored at `path`; when the file is missing or not a key, a new random key is written
// there, readable and writable by its owner only (0600). Its parent folder must exist.
Result<std::vector<std::uint8_t>> load_or_create_installation_key(
    const std::filesystem::path& path);

}  // namespace razuvod::rag
