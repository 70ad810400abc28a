#pragma once

// The bodies of the developer-feature commands of the command list. They do not check the
// developer mode: that gate is the front-end's.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// An absent list answers [].
CommandResult<List<LocalTranscriptionModel>> dev_features_list_local_transcription_models(
    ManagedDevelopFeatures& features);
// Removes every entry of that name, byte for byte; rewrites the file in every case.
CommandResult<Unit> dev_features_remove_local_transcription_model(ManagedDevelopFeatures& features,
                                                                  Text name);
// Appends the model without looking for its name or its path.
CommandResult<Unit> dev_features_add_local_transcription_model(ManagedDevelopFeatures& features,
                                                               LocalTranscriptionModel model);
CommandResult<Unit> dev_features_set_use_local_transcription_model(ManagedDevelopFeatures& features,
                                                                   Text name);
CommandResult<Unit> dev_features_clear_use_local_transcription_model(
    ManagedDevelopFeatures& features);
CommandResult<Opt<Text>> dev_features_get_use_local_transcription_model(
    ManagedDevelopFeatures& features);
CommandResult<Unit> dev_features_set_local_transcription_model_enabled(
    ManagedDevelopFeatures& features, bool enabled);
CommandResult<bool> dev_features_is_local_transcription_model_enabled(
    ManagedDevelopFeatures& features);

}  // namespace razuvod::app::commands::bodies
