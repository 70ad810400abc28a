/*
 * Stores labels under a segment and a track name, and lists them back as flat rows. Both maps are
 * sorted, so itertracks returns rows by time and not in the order of the add calls.
 */
#include "pyannote/annotation.hpp"

#include <algorithm>
#include <utility>

namespace razuvod::engine::pyannote {

Annotation Annotation::create(std::optional<std::string> uri, std::optional<std::string> modality) {
    Annotation annotation;
    annotation.uri = std::move(uri);
    annotation.modality = std::move(modality);
    return annotation;
}

void Annotation::add(float start, float end, const std::string& track, const std::string& label) {
    // Indexing creates the segment's inner map on first use.
    auto& segment_tracks = tracks[Segment{start, end}];
    if (auto old = segment_tracks.find(track); old != segment_tracks.end()) {
        // The label about to be replaced loses this segment, so it is marked before the assignment
        // below overwrites its name.
        label_needs_update[old->second] = true;
    }
    segment_tracks[track] = label;
    label_needs_update[label] = true;
}

std::vector<Track> Annotation::itertracks() const {
    std::vector<Track> result;
    for (const auto& [segment, segment_tracks] : tracks) {
        // One label per track name, and the map keeps track names in byte order.
        for (const auto& [track, label] : segment_tracks) {
            result.push_back(Track{segment, track, label});
        }
    }
    return result;
}

}  // namespace razuvod::engine::pyannote
