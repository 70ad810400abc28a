/*
 * Hashes a rounded form of a centroid, so that small float differences within one rounding step
 * give the same result.
 */
#include "transcript_data/speaker_diarization/separator/vbhmm/centroid_fingerprint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace razuvod::engine {
namespace {

constexpr std::size_t FINGERPRINT_COMPONENTS = 512;
constexpr std::uint64_t FNV_OFFSET_BASIS = 0xCBF29CE484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3ULL;

// x × 1000 rounded half away from zero, saturated to the signed 32-bit range; NaN gives 0.
std::int32_t thousandths(float x) {
    // 0.1236 becomes 123.6 and then 124.
    const double rounded = std::round(static_cast<double>(x * 1000.0f));
    // NaN has to leave here, because clamp would pass it on and its cast to an integer is
    // undefined.
    if (std::isnan(rounded)) {
        return 0;
    }
    constexpr double LOWEST = std::numeric_limits<std::int32_t>::min();
    constexpr double HIGHEST = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(rounded, LOWEST, HIGHEST));
}

}  // namespace

std::uint64_t centroid_fingerprint(std::span<const float> centroid) {
    std::uint64_t hash = FNV_OFFSET_BASIS;
    // first() must not ask for more than the span holds, so a shorter centroid is hashed whole.
    for (const float x : centroid.first(std::min(centroid.size(), FINGERPRINT_COMPONENTS))) {
        const auto bits = static_cast<std::uint32_t>(thousandths(x));
        // Taking the bytes by shifts, lowest first, gives the same hash on hosts of either byte
        // order.
        for (int shift = 0; shift < 32; shift += 8) {
            hash = (hash ^ ((bits >> shift) & 0xFFU)) * FNV_PRIME;
        }
    }
    return hash;
}

}  // namespace razuvod::engine
