/*
 * Turns the developer record into JSON and back through one form, keeps it in a file, and resolves
 * the selected model name to a path. Loading falls back to a default record when the file cannot
 * be used, while saving reports its errors. The lookup works on the managed record in memory under
 * its lock, so it does not read the file again.
 */
#include "features/develop_features.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "error/error.hpp"
#include "features/feature_file.hpp"
#include "json/record_fields.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"

namespace razuvod::app::develop_features {
namespace {

// The keys go into the file exactly as spelled here, so renaming one breaks the match with files
// already written.
constexpr auto DEVELOP_FEATURES_FORM = json::record_form<DevelopFeatures>(
    {.name = "DevelopFeatures",
     .module_path = "razuvod_lib::develop_features",
     .field_keys = json::RenameRule::None},
    json::field("local_transcription_models", &DevelopFeatures::local_transcription_models),
    json::field("use_local_transcription_model", &DevelopFeatures::use_local_transcription_model),
    json::field("is_local_transcription_model_enabled",
                &DevelopFeatures::is_local_transcription_model_enabled));

}  // namespace

void write_json(json::Writer& writer, const DevelopFeatures& features) {
    json::write_record<DEVELOP_FEATURES_FORM>(writer, features);
}

json::ReadResult<DevelopFeatures> read_json(const json::Tree& value, json::As<DevelopFeatures>) {
    return json::read_record<DEVELOP_FEATURES_FORM>(value);
}

DevelopFeatures load_features(const std::filesystem::path& folder) {
    const auto tree = features::read_feature_file(folder / DEVELOP_FEATURES_FILE_NAME);
    if (!tree) {
        return {};
    }
    // Valid JSON of the wrong shape ends here as the full default; fields that could be read are
    // not kept.
    return read_json(*tree, json::As<DevelopFeatures>{}).value_or(DevelopFeatures{});
}

Result<void> save_features(const DevelopFeatures& features, Location where) {
    return save_features_in(RZ_TRY_AT(where, features::feature_folder()), features, where);
}

Result<void> save_features_in(const std::filesystem::path& folder, const DevelopFeatures& features,
                              Location where) {
    return features::write_feature_record(folder / DEVELOP_FEATURES_FILE_NAME, features, where);
}

Result<std::optional<std::filesystem::path>> find_selected_local_model(
    ManagedDevelopFeatures& managed, Location where) {
    // Held to the end, since features, models and selected all refer into the shared record.
    std::lock_guard lock(managed.mutex);
    const DevelopFeatures& features = managed.record;
    // The enabled flag plays no part in this choice.
    if (!features.use_local_transcription_model || !features.local_transcription_models) {
        return std::nullopt;
    }
    const auto& models = *features.local_transcription_models;
    // The first match wins: with a at /x, b at /y and b at /z, selecting b gives /y.
    const auto selected = std::find_if(models.begin(), models.end(), [&](const auto& model) {
        return model.name == *features.use_local_transcription_model;
    });
    if (selected == models.end()) {
        return std::nullopt;
    }
    // Any kind of entry will do; symbolic links are followed.
    struct stat status {};
    if (::stat(selected->path.c_str(), &status) != 0) {
        return fail(
            Error::display_to_user(fmt::format("Local transcription model not found: {}, path: {}",
                                               selected->name, selected->path)),
            where);
    }
    return std::filesystem::path(selected->path);
}

}  // namespace razuvod::app::develop_features
