#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace razuvod::engine {

// Every stored or compared speaker embedding has this many values.
inline constexpr std::size_t PROJECTED_SIZE = 256;
// The rows of the projection matrix: embeddings of up to this many values are projected.
inline constexpr std::size_t PROJECTION_ROWS = 512;

// The fixed projection matrix: PROJECTION_ROWS × PROJECTED_SIZE entries, row-major, each
// +0.0625 or −0.0625 by the top bit of a seeded ChaCha12 keystream. Stored embeddings were
// made through it, so it must never change.
std::vector<float> build_projection();

// The matrix, built once per process on first use and shared read-only.
const std::vector<float>& get_projection();

// The embedding as PROJECTED_SIZE values of unit length (all zeros stay zeros):
// 256 values are only normalised; 257 to 511 are cut to their first 256; 512 or more are
// projected through the matrix (values past the 512th ignored); fewer than 256 are padded
// with zeros to 512 and projected.
std::vector<float> project_to_256(std::span<const float> embedding);

}  // namespace razuvod::engine
