#pragma once

#include <filesystem>
#include <memory>

#include "commands/managed_state.hpp"
#include "features/develop_features.hpp"
#include "features/engine_features.hpp"

namespace razuvod::app::features {

// The start-up's loading of each feature record from `data_dir` ("features.json" and
// "develop_features.json", each its default when missing or unusable), as the managed values
// the commands take, which write back there.
std::shared_ptr<ManagedEngineFeatures> load_engine_feature_record(
    const std::filesystem::path& data_dir);
std::shared_ptr<develop_features::ManagedDevelopFeatures> load_develop_feature_record(
    const std::filesystem::path& data_dir);

// Both records, registered in `state`.
void manage_feature_records(ManagedState& state, const std::filesystem::path& data_dir);

}  // namespace razuvod::app::features
