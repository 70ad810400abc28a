#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace razuvod::engine::pyannote {

// A time span in seconds; ordered by start, then end.
struct Segment {
    float start = 0.0F;
    float end = 0.0F;

    friend auto operator<=>(const Segment&, const Segment&) = default;
};

// One labelled segment as itertracks lists it.
struct Track {
    Segment segment;
    std::string track;
    std::string label;

    friend bool operator==(const Track&, const Track&) = default;
};

// Labelled segments of one resource. A segment holds one label per track name; writing a
// track again replaces its label.
struct Annotation {
    std::optional<std::string> uri;
    std::optional<std::string> modality;
    // Per label, its segments in order; rebuilt on demand, no operation here fills it.
    std::map<std::string, std::vector<Segment>> label_timelines;
    // Labels whose timeline is out of date.
    std::map<std::string, bool> label_needs_update;
    std::map<Segment, std::map<std::string, std::string>> tracks;

    static Annotation create(std::optional<std::string> uri, std::optional<std::string> modality);

    // Sets the label of the track on [start, end); start is not checked against end.
    void add(float start, float end, const std::string& track, const std::string& label);

    // Every (segment, track, label) in segment order, then by track and label.
    std::vector<Track> itertracks() const;
};

}  // namespace razuvod::engine::pyannote
