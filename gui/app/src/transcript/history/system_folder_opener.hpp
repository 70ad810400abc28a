#pragma once

#include "transcript/history/history_state.hpp"

namespace razuvod::app::transcript {

// Opens a folder with the desktop's default handler for its file URI (GIO); a failure is an
// I/O error with the handler's message.
Result<void> open_folder_with_system(const std::filesystem::path& folder);

}  // namespace razuvod::app::transcript
