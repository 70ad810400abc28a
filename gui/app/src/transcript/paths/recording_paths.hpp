#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::app::transcript {

// The recording a device left in the session folder: its name made safe for a file name, then
// ".wav", ".ogg" or ".m4a", the first that is a regular file (links followed). None when the
// folder is not an existing directory or no recording is there.
std::optional<std::filesystem::path> find_audio_recording(const std::filesystem::path& folder,
                                                          std::string_view device_name);

// The recording's canonical path when it lies inside the folder (both resolved, links
// included, compared component by component: "/a/bc/x.wav" is not inside "/a/b"); none when
// it lies outside. A path that cannot be resolved fails with its I/O error.
Result<std::optional<std::filesystem::path>> canonicalize_recording_path(
    const std::filesystem::path& folder, const std::filesystem::path& recording,
    Location where = std::source_location::current());

// The canonical path of a file input's source audio: AudioPlaybackSource SourceNotFound when
// nothing is there, OpenFailed when it cannot be resolved or examined or is not a regular file;
// the I/O error stays attached as the cause.
Result<std::filesystem::path> canonicalize_file_audio_source(
    const std::filesystem::path& source, Location where = std::source_location::current());

}  // namespace razuvod::app::transcript
