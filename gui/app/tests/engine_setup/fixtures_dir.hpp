#pragma once

// The folder of the generated models and recordings the engine set-up tests run on.

#include <filesystem>

#include "test_paths.hpp"

namespace razuvod::app::setup {

inline const std::filesystem::path FIXTURES = RAZUVOD_FIXTURES_DIR;

}  // namespace razuvod::app::setup
