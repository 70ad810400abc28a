/*
 * Loads both feature records into shared holders with their own locks and registers them in the
 * managed state, where each is kept under its own holder type.
 */
#include "features/feature_records.hpp"

namespace razuvod::app::features {

std::shared_ptr<ManagedEngineFeatures> load_engine_feature_record(
    const std::filesystem::path& data_dir) {
    auto managed = std::make_shared<ManagedEngineFeatures>();
    // No lock is taken while filling the holder, since nothing else can reach it before it is
    // returned.
    managed->record = load_features(data_dir);
    managed->folder = data_dir;
    return managed;
}

std::shared_ptr<develop_features::ManagedDevelopFeatures> load_develop_feature_record(
    const std::filesystem::path& data_dir) {
    auto managed = std::make_shared<develop_features::ManagedDevelopFeatures>();
    managed->record = develop_features::load_features(data_dir);
    managed->folder = data_dir;
    return managed;
}

void manage_feature_records(ManagedState& state, const std::filesystem::path& data_dir) {
    state.manage(load_engine_feature_record(data_dir));
    state.manage(load_develop_feature_record(data_dir));
}

}  // namespace razuvod::app::features
