#pragma once

#include <cstdint>
#include <span>

namespace razuvod::engine {

// The 64-bit FNV-1a hash of the first 512 components, each rounded to thousandths (as a
// little-endian signed 32-bit integer). Cached distances are keyed by it, so a changed centroid
// never reuses a distance computed against its older form; centroids that agree to the
// thousandth share them.
std::uint64_t centroid_fingerprint(std::span<const float> centroid);

}  // namespace razuvod::engine
