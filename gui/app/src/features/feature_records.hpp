#pragma once

#include <filesystem>

#include "commands/managed_state.hpp"

namespace razuvod::app::features {

// The start-up's loading of both feature records from `data_dir` ("features.json" and
// "develop_features.json", each its default when missing or unusable), registered as the
// managed values ManagedEngineFeatures and ManagedDevelopFeatures, which write back there.
void manage_feature_records(ManagedState& state, const std::filesystem::path& data_dir);

}  // namespace razuvod::app::features
