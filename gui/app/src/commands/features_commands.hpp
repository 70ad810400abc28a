#pragma once

// The bodies of the feature-flag and capability commands of the command list.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<bool> features_is_normalize_recordings_enabled(ManagedEngineFeatures& features);
CommandResult<Unit> features_set_normalize_recordings_enabled(ManagedEngineFeatures& features,
                                                              bool is_enabled);
// {"rag": true} in this build.
BackendCapabilities get_backend_capabilities();

}  // namespace razuvod::app::commands::bodies
