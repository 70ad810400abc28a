/*
 * Maps the engine flags to and from JSON through one form and loads or rewrites them as a whole
 * file. Loading turns missing or unusable content into defaults, whereas saving passes on errors
 * from finding the folder and from writing.
 */
#include "features/engine_features.hpp"

#include "features/feature_file.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"

namespace razuvod::app::features {
namespace {

constexpr auto ENGINE_FEATURES_FORM = json::record_form<EngineFeatures>(
    {.name = "EngineFeatures",
     .module_path = "razuvod_lib::features",
     .field_keys = json::RenameRule::None},
    json::field("normalize_recordings", &EngineFeatures::normalize_recordings));

}  // namespace

void write_json(json::Writer& writer, const EngineFeatures& features) {
    json::write_record<ENGINE_FEATURES_FORM>(writer, features);
}

json::ReadResult<EngineFeatures> read_json(const json::Tree& value, json::As<EngineFeatures>) {
    return json::read_record<ENGINE_FEATURES_FORM>(value);
}

EngineFeatures load_features(const std::filesystem::path& folder) {
    const auto tree = read_feature_file(folder / FEATURES_FILE_NAME);
    if (!tree) {
        return {};
    }
    // A file can be valid JSON and still not fit the record; that too gives the default, with the
    // flag absent rather than false.
    return read_json(*tree, json::As<EngineFeatures>{}).value_or(EngineFeatures{});
}

Result<void> save_features(const EngineFeatures& features, Location where) {
    return save_features_in(RZ_TRY_AT(where, feature_folder()), features, where);
}

Result<void> save_features_in(const std::filesystem::path& folder, const EngineFeatures& features,
                              Location where) {
    return write_feature_record(folder / FEATURES_FILE_NAME, features, where);
}

}  // namespace razuvod::app::features
