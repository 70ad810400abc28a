// Cosine distances, centroid fingerprints and the distance cache of the VB-HMM separator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "synthetic_voices.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/centroid_fingerprint.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/cosine_distance_cache.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

using synthetic::at_distance;
using synthetic::axis;

// The opposite vector is -2 times v, which shows that length does not matter, and the orthogonal
// one gives 0.3 * 4 - 1.2 * 1 = 0. Zero and empty vectors have no direction, so they must give
// exactly 1 instead of a NaN from dividing by zero.
TEST(VbHmmCosineDistanceTest, Cases) {
    const std::vector<float> v = {0.3f, -1.2f, 2.0f};
    const std::vector<float> zeros(3, 0.0f);
    const std::vector<float> opposite = {-0.6f, 2.4f, -4.0f};
    const std::vector<float> orthogonal = {4.0f, 1.0f, 0.0f};
    EXPECT_NEAR(VbHmmSeparator::cosine_distance(v, v), 0.0f, 1e-6f);
    EXPECT_NEAR(VbHmmSeparator::cosine_distance(v, opposite), 2.0f, 1e-6f);
    EXPECT_NEAR(VbHmmSeparator::cosine_distance(v, orthogonal), 1.0f, 1e-6f);
    EXPECT_EQ(VbHmmSeparator::cosine_distance(zeros, zeros), 1.0f);
    EXPECT_EQ(VbHmmSeparator::cosine_distance({}, {}), 1.0f);
}

TEST(CentroidFingerprintTest, RoundsToThousandthsHalfAwayFromZeroAndSaturates) {
    // q = 500, -250, 0, 0 (NaN), INT32_MAX, -2, 3: FNV-1a of their little-endian bytes,
    // computed independently.
    const std::vector<float> centroid = {
        0.5f, -0.25f, 0.0004f, std::numeric_limits<float>::quiet_NaN(), 1e10f, -0.0015f, 0.0025f};
    EXPECT_EQ(centroid_fingerprint(centroid), 17778702349322037969ULL);
    // With no component to hash, the result is the FNV-1a starting value.
    EXPECT_EQ(centroid_fingerprint({}), 0xCBF29CE484222325ULL);
}

TEST(CentroidFingerprintTest, IgnoresComponentsAfterThe512th) {
    std::vector<float> centroid(600);
    for (std::size_t i = 0; i < centroid.size(); ++i) {
        centroid[i] = std::sin(static_cast<float>(i));
    }
    const std::uint64_t fingerprint = centroid_fingerprint(centroid);
    EXPECT_EQ(fingerprint, centroid_fingerprint(std::span(centroid).first(512)));

    std::vector<float> changed_late = centroid;
    // Index 512 is the 513th component, the first one ignored; index 511 below is the last one
    // counted. The step of 0.002 there spans two thousandths, so rounding cannot hide it.
    changed_late[512] += 0.5f;
    EXPECT_EQ(centroid_fingerprint(changed_late), fingerprint);
    std::vector<float> changed_early = centroid;
    changed_early[511] += 0.002f;
    EXPECT_NE(centroid_fingerprint(changed_early), fingerprint);
}

// Without adaptive radii, rebuilding the models reads no cached distance, so the counts show
// the test's own lookups only.
TEST(VbHmmCacheTest, MissThenHitThenMissOnceTheCentroidChanges) {
    VbHmmSeparator separator(VbHmmConfig{.adaptive_radius_enabled = false});
    ASSERT_EQ(*separator.pre_add_features(1, axis(0)), 1u);
    ASSERT_EQ(separator.cos_cache_misses(), 0u);

    const float first = separator.cosine_distance_cached_for_cid_sid(1, 1);
    EXPECT_EQ(separator.cos_cache_misses(), 1u);
    EXPECT_EQ(separator.cos_cache_hits(), 0u);
    // Exact equality is right here, because the stored value is returned and not computed again.
    EXPECT_EQ(separator.cosine_distance_cached_for_cid_sid(1, 1), first);
    EXPECT_EQ(separator.cos_cache_misses(), 1u);
    EXPECT_EQ(separator.cos_cache_hits(), 1u);

    // The new chunk pulls the centroid off axis 0, so the distance of chunk 1 rises from 0 to
    // about 0.05. The changed centroid has another fingerprint, so the old entry no longer matches
    // and the lookup counts as a miss.
    ASSERT_TRUE(separator.assign_features_to_speaker(1, 2, at_distance(0, 0.2, 1)).has_value());
    EXPECT_GT(separator.cosine_distance_cached_for_cid_sid(1, 1), first);
    EXPECT_EQ(separator.cos_cache_misses(), 2u);
    EXPECT_EQ(separator.cos_cache_hits(), 1u);
}

TEST(VbHmmCacheTest, CachingOneMoreThanTheCapacityEvictsTheLeastRecentlyUsed) {
    CosineDistanceCache cache(COS_CACHE_CAPACITY);
    // The keys differ in the chunk alone; speaker and fingerprint stay fixed.
    const auto key = [](ChunkId chunk) { return CosineCacheKey{chunk, 1, 77}; };
    for (ChunkId chunk = 0; chunk < COS_CACHE_CAPACITY; ++chunk) {
        cache.insert(key(chunk), 0.5f);
    }
    // A lookup counts as a use. Without that, chunk 0 would be the oldest entry and the insertion
    // below would evict it instead of chunk 1.
    ASSERT_EQ(cache.lookup(key(0)), 0.5f);  // chunk 1 is now the least recently used

    cache.insert(key(COS_CACHE_CAPACITY), 0.25f);
    EXPECT_EQ(cache.size(), COS_CACHE_CAPACITY);
    EXPECT_EQ(cache.lookup(key(1)), std::nullopt);
    EXPECT_EQ(cache.lookup(key(0)), 0.5f);
    EXPECT_EQ(cache.lookup(key(2)), 0.5f);
    EXPECT_EQ(cache.lookup(key(COS_CACHE_CAPACITY)), 0.25f);
    // Same chunk and speaker under another fingerprint: the key must tell them apart, or a
    // distance to an outdated centroid would be returned.
    EXPECT_EQ(cache.lookup(CosineCacheKey{0, 1, 78}), std::nullopt);  // another centroid
}

// The insertion must be dropped although there is no older entry to evict, and the lookup still
// counts as a miss.
TEST(VbHmmCacheTest, ZeroCapacityStoresNothing) {
    CosineDistanceCache cache(0);
    cache.insert({1, 1, 1}, 0.5f);
    EXPECT_EQ(cache.lookup({1, 1, 1}), std::nullopt);
    EXPECT_EQ(cache.misses(), 1u);
}

}  // namespace
}  // namespace razuvod::engine
