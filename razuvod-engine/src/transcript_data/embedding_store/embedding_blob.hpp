#pragma once

// The database form of a speaker embedding: its 32-bit floats as little-endian bytes, one after
// the other.

#include <cstdint>
#include <span>
#include <vector>

namespace razuvod::engine {

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> embedding);

// Four bytes per float; a trailing group of fewer than four bytes is ignored.
std::vector<float> embedding_from_blob(std::span<const std::uint8_t> bytes);

}  // namespace razuvod::engine
