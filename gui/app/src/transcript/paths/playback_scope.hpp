#pragma once

#include <filesystem>

#include "error_stack/result.hpp"

namespace razuvod::app::transcript {

// The part of the shell's asset-protocol scope the playback of a session's audio needs: one
// file at a time becomes loadable by the page, for the rest of the run. Registered as a
// managed value by the window shell.
class PlaybackScope {
  public:
    virtual ~PlaybackScope() = default;

    // Lets the page load exactly this file (a canonical path); no folder around it.
    virtual Result<void> allow_file(const std::filesystem::path& file) = 0;
};

}  // namespace razuvod::app::transcript
