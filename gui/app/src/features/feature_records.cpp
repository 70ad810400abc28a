#include "features/feature_records.hpp"

#include <memory>

#include "develop_features/develop_features.hpp"
#include "features/engine_features.hpp"

namespace razuvod::app::features {

void manage_feature_records(ManagedState& state, const std::filesystem::path& data_dir) {
    auto engine_features = std::make_shared<ManagedEngineFeatures>();
    engine_features->record = load_features(data_dir);
    engine_features->folder = data_dir;
    state.manage(std::move(engine_features));

    auto develop = std::make_shared<develop_features::ManagedDevelopFeatures>();
    develop->record = develop_features::load_features(data_dir);
    develop->folder = data_dir;
    state.manage(std::move(develop));
}

}  // namespace razuvod::app::features
