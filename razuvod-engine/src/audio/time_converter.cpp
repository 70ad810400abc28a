/*
 * Looks up and edits the sorted anchor map. Both conversions find a neighbouring key by binary
 * search and step back one entry, while plus and pop rebuild the map because its keys cannot be
 * changed in place.
 */
#include "audio/time_converter.hpp"

namespace razuvod::engine {

// With anchors 0→100 and 50→300, a start of 50 gives 300, but convert_end(50) gives 150 from the
// earlier piece.
AudioTimeConverter::Duration AudioTimeConverter::convert_start(Duration t) const {
    auto after = offsets_.upper_bound(t);
    if (after == offsets_.begin()) {
        return t;
    }
    const auto& [key, value] = *std::prev(after);
    return value + (t - key);
}

AudioTimeConverter::Duration AudioTimeConverter::convert_end(Duration t) const {
    auto at_or_after = offsets_.lower_bound(t);
    if (at_or_after == offsets_.begin()) {
        return t;
    }
    const auto& [key, value] = *std::prev(at_or_after);
    return value + (t - key);
}

void AudioTimeConverter::plus(Duration d) {
    Offsets shifted;
    for (const auto& [key, value] : offsets_) {
        shifted.emplace_hint(shifted.end(), key + d, value);
    }
    offsets_ = std::move(shifted);
}

void AudioTimeConverter::import(const AudioTimeConverter& other, Duration d) {
    for (const auto& [key, value] : other.offsets_) {
        offsets_[key + d] = value;
    }
}

AudioTimeConverter AudioTimeConverter::pop(Duration t) {
    // Must be read before offsets_ is replaced. With the anchors 0→100 and 50→300, pop(20) returns
    // 0→100 and keeps 0→120 and 30→300.
    const Duration at_split = convert_start(t);
    Offsets removed;
    Offsets staying;
    for (const auto& [key, value] : offsets_) {
        if (key < t) {
            removed.emplace_hint(removed.end(), key, value);
        } else {
            staying.emplace_hint(staying.end(), key - t, value);
        }
    }
    // Does nothing when an anchor fell exactly on t, since that one is already re-keyed to 0.
    staying.try_emplace(Duration::zero(), at_split);
    offsets_ = std::move(staying);
    return AudioTimeConverter(std::move(removed));
}

AudioTimeConverter AudioTimeConverter::copy_range(Duration start, Duration end) const {
    Offsets copied;
    copied.emplace(Duration::zero(), convert_start(start));
    // An anchor exactly at end is included, and one at start rewrites the entry at 0 with the same
    // value.
    for (auto it = offsets_.lower_bound(start); it != offsets_.end() && it->first <= end; ++it) {
        copied[it->first - start] = it->second;
    }
    return AudioTimeConverter(std::move(copied));
}

}  // namespace razuvod::engine
