#pragma once

#include <filesystem>

#include "models/catalogue.hpp"

namespace razuvod::app::model {

// What the model operations work on: a catalogue (the built-in one, or a test's) and the
// application data directory whose "resources/models" folder holds the files.
struct ModelFolder {
    const models::ModelCatalogue& catalogue;
    std::filesystem::path data_dir;
};

}  // namespace razuvod::app::model
