#pragma once

#include <filesystem>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// Checks that a file can be played as a recording's input before the recording starts: its
// extension is one the decoder reads, its header can be read and it yields at least one frame.
// A refusal is AudioDecoding with the file's name and the reason, so the user learns which file
// was refused and why instead of seeing a recording that ends at once with nothing in it.
Result<void> probe_audio_file(const std::filesystem::path& path);

}  // namespace razuvod::engine
