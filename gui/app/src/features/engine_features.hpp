#pragma once

#include <filesystem>
#include <optional>

#include "error_stack/result.hpp"
#include "features/feature_record.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::features {

inline constexpr std::string_view FEATURES_FILE_NAME = "features.json";

// Feature flags for every user, kept in "features.json".
struct EngineFeatures {
    // Whether recordings are normalised in loudness; absent counts as false.
    std::optional<bool> normalize_recordings;

    bool operator==(const EngineFeatures&) const = default;
};

// {"normalize_recordings": true | false | null}
void write_json(json::Writer& writer, const EngineFeatures& features);
json::ReadResult<EngineFeatures> read_json(const json::Tree& value, json::As<EngineFeatures>);

// The managed value the feature commands take.
using ManagedEngineFeatures = FeatureRecord<EngineFeatures>;

// The record of "features.json" in `folder`; the default when the file is missing or unusable
// (nothing is logged, the file is left as it is).
EngineFeatures load_features(const std::filesystem::path& folder);

// Rewrites "features.json" in the data folder.
Result<void> save_features(const EngineFeatures& features,
                           Location where = std::source_location::current());
// Rewrites "features.json" in `folder`.
Result<void> save_features_in(const std::filesystem::path& folder, const EngineFeatures& features,
                              Location where = std::source_location::current());

}  // namespace razuvod::app::features
