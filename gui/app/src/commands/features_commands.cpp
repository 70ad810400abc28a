/*
 * Answers the recording-normalisation flag from the engine-feature record, stores it there, and
 * reports the capabilities of the build, which need no managed state and no lock.
 */
#include "commands/features_commands.hpp"

#include "commands/feature_commands.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<bool> features_is_normalize_recordings_enabled(ManagedEngineFeatures& features) {
    return features::read_feature_record(features, [](const features::EngineFeatures& record) {
        // A flag that was not set yet reads as false.
        return record.normalize_recordings.value_or(false);
    });
}

CommandResult<Unit> features_set_normalize_recordings_enabled(ManagedEngineFeatures& features,
                                                              bool is_enabled) {
    return features::change_feature_record(features, [&](features::EngineFeatures& record) {
        // Assigning fills the optional, so a stored false is from then on distinct from an unset
        // flag.
        record.normalize_recordings = is_enabled;
    });
}

BackendCapabilities get_backend_capabilities() {
    return BackendCapabilities::of_this_build();
}

}  // namespace razuvod::app::commands::bodies
