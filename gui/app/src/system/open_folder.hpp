#pragma once

#include <filesystem>

#include "error_stack/result.hpp"

namespace razuvod::app::system {

// Asks the desktop's default handler to show the folder in the file manager; its refusal is
// Other with the handler's message.
Result<void> open_folder(const std::filesystem::path& folder,
                         Location where = std::source_location::current());

}  // namespace razuvod::app::system
