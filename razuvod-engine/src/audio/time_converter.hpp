#pragma once

#include <chrono>
#include <map>

namespace razuvod::engine {

// A piecewise mapping from local time (time since the first frame currently held) to a time
// line. A local time t maps to value(k) + (t − k) for the greatest anchor key k at or before t;
// with no such key t maps to itself. Anchors are only stored where the line jumps, so the map
// stays a handful of entries.
class AudioTimeConverter {
  public:
    using Duration = std::chrono::nanoseconds;
    using Offsets = std::map<Duration, Duration>;

    AudioTimeConverter() = default;
    explicit AudioTimeConverter(Offsets offsets) : offsets_(std::move(offsets)) {}

    // Maps t with the greatest key ≤ t.
    Duration convert_start(Duration t) const;
    // Maps t with the greatest key < t, so an end exactly on an anchor maps with the piece
    // before it.
    Duration convert_end(Duration t) const;

    // Shifts every key by d; values stay.
    void plus(Duration d);
    // Inserts every anchor of `other` with its key shifted by d; an equal key takes the
    // imported value.
    void import(const AudioTimeConverter& other, Duration d);

    // Splits at local time t: returns the anchors before t unchanged and keeps the rest
    // re-keyed to start at 0, with an anchor at 0 that carries convert_start(t) when none
    // falls there.
    AudioTimeConverter pop(Duration t);

    // The mapping of [start, end] re-based to start at 0: 0 → convert_start(start), then the
    // anchors inside the range.
    AudioTimeConverter copy_range(Duration start, Duration end) const;

    // Sets the anchor at `key`, replacing one already there.
    void insert(Duration key, Duration value) { offsets_[key] = value; }
    void clear() { offsets_.clear(); }

    const Offsets& offsets() const noexcept { return offsets_; }
    bool empty() const noexcept { return offsets_.empty(); }

    bool operator==(const AudioTimeConverter&) const = default;

  private:
    Offsets offsets_;
};

}  // namespace razuvod::engine
