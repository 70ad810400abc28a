#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "features/feature_record.hpp"
#include "json/json_form.hpp"
#include "settings/local_transcription_model.hpp"

namespace razuvod::app::develop_features {

inline constexpr std::string_view DEVELOP_FEATURES_FILE_NAME = "develop_features.json";

// Developer features, kept in "develop_features.json": speech models registered from anywhere
// on disk, the one selected by name for the following recordings, and whether local models are
// to be used (stored for the front-end only).
struct DevelopFeatures {
    // In the order added; a name may occur twice. Absent and empty are different states.
    std::optional<std::vector<LocalTranscriptionModel>> local_transcription_models;
    // Need not name a registered model.
    std::optional<std::string> use_local_transcription_model;
    // Required in the file: a file without it is unusable as a whole.
    bool is_local_transcription_model_enabled = false;

    bool operator==(const DevelopFeatures&) const = default;
};

void write_json(json::Writer& writer, const DevelopFeatures& features);
json::ReadResult<DevelopFeatures> read_json(const json::Tree& value, json::As<DevelopFeatures>);

// The managed value the developer-feature commands and recording start take.
using ManagedDevelopFeatures = features::FeatureRecord<DevelopFeatures>;

// The record of "develop_features.json" in `folder`; the default when the file is missing or
// unusable (nothing is logged, the file is left as it is).
DevelopFeatures load_features(const std::filesystem::path& folder);

// Rewrites "develop_features.json" in the data folder.
Result<void> save_features(const DevelopFeatures& features,
                           Location where = std::source_location::current());
// Rewrites "develop_features.json" in `folder`.
Result<void> save_features_in(const std::filesystem::path& folder, const DevelopFeatures& features,
                              Location where = std::source_location::current());

// The path of the selected local model for recording start: none when nothing is selected or
// no registered model has the selected name (the first of that name counts). A registered path
// that names nothing on the file system fails with DisplayToUser
// "Local transcription model not found: {name}, path: {path}".
Result<std::optional<std::filesystem::path>> find_selected_local_model(
    ManagedDevelopFeatures& managed, Location where = std::source_location::current());

}  // namespace razuvod::app::develop_features
