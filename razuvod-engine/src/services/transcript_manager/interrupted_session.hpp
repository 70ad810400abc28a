#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "error_stack/result.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"

namespace razuvod::engine {

// A session whose recording never finished: the application ended while it ran. Its history
// row was written as it started, with no end, no length and no counts; its files hold them.
inline bool is_interrupted(const TranscriptHistoryEntry& entry) {
    return !entry.finished_at.has_value();
}

// The recordings (".wav", ".ogg", ".m4a" regular files) in a session's output folder, in name
// order; none without a folder.
std::vector<std::filesystem::path> session_recordings(
    const std::optional<std::filesystem::path>& output_dir);

// The bytes of those recordings together.
std::uintmax_t recordings_size(const std::optional<std::filesystem::path>& output_dir);

// How long a recording's audio lasts, as the decoder reads it to its end: a file cut off by the
// end of the process counts as far as it can be read.
Result<std::chrono::nanoseconds> recording_length(const std::filesystem::path& recording,
                                                  Location where = std::source_location::current());

// The row of an interrupted session as its files tell it: the length of the audio it captured
// (its longest recording, or the end of its last stored row when that is later), its counts
// recounted in its database, and a size that counts its recordings with the database. Its end
// stays unset: it is still an interrupted session.
Result<TranscriptHistoryEntry> recounted_interrupted_entry(
    TranscriptHistoryEntry entry, Location where = std::source_location::current());

}  // namespace razuvod::engine
