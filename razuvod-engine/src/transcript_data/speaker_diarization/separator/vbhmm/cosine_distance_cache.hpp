#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"

namespace razuvod::engine {

// The capacity the separator's distance cache has.
inline constexpr std::size_t COS_CACHE_CAPACITY = 200'000;

// A chunk's cosine distance to one form of a speaker's centroid, named by its fingerprint.
struct CosineCacheKey {
    ChunkId chunk_id = 0;
    SpeakerId speaker_id = UNKNOWN_SPEAKER;
    std::uint64_t centroid_fingerprint = 0;

    bool operator==(const CosineCacheKey&) const = default;
};

// Least-recently-used map of cached distances with saturating hit and miss counts. A capacity
// of 0 stores nothing, so every lookup misses.
class CosineDistanceCache {
  public:
    explicit CosineDistanceCache(std::size_t capacity) : capacity_(capacity) {}
    // The index refers into the recency list, so a copy would point into the original.
    CosineDistanceCache(const CosineDistanceCache&) = delete;
    CosineDistanceCache& operator=(const CosineDistanceCache&) = delete;
    CosineDistanceCache(CosineDistanceCache&&) = default;
    CosineDistanceCache& operator=(CosineDistanceCache&&) = default;

    // The stored distance, marked most recently used and counted as a hit; or nothing, counted
    // as a miss.
    std::optional<float> lookup(const CosineCacheKey& key);
    // Stores the distance; a full cache first evicts its least recently used entry.
    void insert(const CosineCacheKey& key, float distance);

    std::size_t size() const noexcept { return entries_.size(); }
    std::size_t capacity() const noexcept { return capacity_; }
    std::uint64_t hits() const noexcept { return hits_; }
    std::uint64_t misses() const noexcept { return misses_; }

    // "CosineDistanceCache { len: 3, capacity: 200000 }": the distances themselves are noise.
    void write_debug(std::string& out) const;

  private:
    struct KeyHash {
        std::size_t operator()(const CosineCacheKey& key) const noexcept;
    };
    struct Entry {
        CosineCacheKey key;
        float distance;
    };
    using Recency = std::list<Entry>;  // most recently used first

    std::size_t capacity_;
    Recency recency_;
    std::unordered_map<CosineCacheKey, Recency::iterator, KeyHash> entries_;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
};

}  // namespace razuvod::engine
