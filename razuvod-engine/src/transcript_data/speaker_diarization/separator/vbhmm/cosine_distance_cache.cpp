/*
 * Serves cached distances from two structures that change together: a list ordered by last use
 * that owns the entries, and a hash index of iterators into it. A hit or an overwrite moves the
 * entry to the front, so the back is what a full cache drops. Splicing moves list nodes without
 * invalidating iterators, so the index needs no update then.
 */
#include "transcript_data/speaker_diarization/separator/vbhmm/cosine_distance_cache.hpp"

#include <fmt/format.h>

#include <limits>

namespace razuvod::engine {
namespace {

void saturating_increment(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) {
        ++counter;
    }
}

}  // namespace

std::size_t CosineDistanceCache::KeyHash::operator()(const CosineCacheKey& key) const noexcept {
    // The fingerprint is already a well-mixed hash; fold the two ids into it.
    std::uint64_t h = key.centroid_fingerprint;
    h ^= key.chunk_id + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(key.speaker_id) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

std::optional<float> CosineDistanceCache::lookup(const CosineCacheKey& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        saturating_increment(misses_);
        return std::nullopt;
    }
    recency_.splice(recency_.begin(), recency_, found->second);
    saturating_increment(hits_);
    return found->second->distance;
}

void CosineDistanceCache::insert(const CosineCacheKey& key, float distance) {
    // Without this return, 0 >= 0 would hold below and back() would be called on an empty list.
    if (capacity_ == 0) {
        return;
    }
    if (const auto found = entries_.find(key); found != entries_.end()) {
        found->second->distance = distance;
        recency_.splice(recency_.begin(), recency_, found->second);
        return;
    }
    if (entries_.size() >= capacity_) {
        // The index entry goes first, because its key is read from the list node that the next
        // line destroys.
        entries_.erase(recency_.back().key);
        recency_.pop_back();
    }
    recency_.push_front({key, distance});
    entries_.emplace(key, recency_.begin());
}

void CosineDistanceCache::write_debug(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "CosineDistanceCache {{ len: {}, capacity: {} }}",
                   entries_.size(), capacity_);
}

}  // namespace razuvod::engine
