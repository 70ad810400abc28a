/*
 * Reads and changes three parts of the developer-feature record: the optional list of local
 * transcription models, the optional name of the model to use, and a flag. Getters pass a lambda
 * to read_feature_record, setters pass one to change_feature_record, so the lambdas run with the
 * record's lock held and must not take it again. The three parts are independent here: changing
 * one leaves the other two as they were.
 */
#include "commands/develop_features_commands.hpp"

#include "commands/feature_commands.hpp"

namespace razuvod::app::commands::bodies {

using develop_features::DevelopFeatures;
using features::change_feature_record;
using features::read_feature_record;

CommandResult<List<LocalTranscriptionModel>> dev_features_list_local_transcription_models(
    ManagedDevelopFeatures& features) {
    return read_feature_record(features, [](const DevelopFeatures& record) {
        // The record is const here, so the list is copied and the caller's copy outlives the lock.
        // An absent list and a present empty one give the same answer.
        return record.local_transcription_models.value_or(List<LocalTranscriptionModel>{});
    });
}

CommandResult<Unit> dev_features_remove_local_transcription_model(ManagedDevelopFeatures& features,
                                                                  Text name) {
    return change_feature_record(features, [&](DevelopFeatures& record) {
        // An absent list stays absent: a removal does not create an empty one. The name in use is
        // not cleared, even when it equals the removed name.
        if (record.local_transcription_models) {
            std::erase_if(*record.local_transcription_models,
                          [&](const LocalTranscriptionModel& model) { return model.name == name; });
        }
    });
}

CommandResult<Unit> dev_features_add_local_transcription_model(ManagedDevelopFeatures& features,
                                                               LocalTranscriptionModel model) {
    return change_feature_record(features, [&](DevelopFeatures& record) {
        if (!record.local_transcription_models) {
            // The optional must hold a list before it is dereferenced below; the first model added
            // creates it.
            record.local_transcription_models.emplace();
        }
        record.local_transcription_models->push_back(std::move(model));
    });
}

CommandResult<Unit> dev_features_set_use_local_transcription_model(ManagedDevelopFeatures& features,
                                                                   Text name) {
    return change_feature_record(features, [&](DevelopFeatures& record) {
        // The name is stored as given, without looking it up in the list, so a reader must be
        // ready for a name that has no entry.
        record.use_local_transcription_model = std::move(name);
    });
}

CommandResult<Unit> dev_features_clear_use_local_transcription_model(
    ManagedDevelopFeatures& features) {
    return change_feature_record(
        features, [](DevelopFeatures& record) { record.use_local_transcription_model.reset(); });
}

CommandResult<Opt<Text>> dev_features_get_use_local_transcription_model(
    ManagedDevelopFeatures& features) {
    return read_feature_record(features, [](const DevelopFeatures& record) {
        return record.use_local_transcription_model;
    });
}

CommandResult<Unit> dev_features_set_local_transcription_model_enabled(
    ManagedDevelopFeatures& features, bool enabled) {
    return change_feature_record(features, [&](DevelopFeatures& record) {
        record.is_local_transcription_model_enabled = enabled;
    });
}

CommandResult<bool> dev_features_is_local_transcription_model_enabled(
    ManagedDevelopFeatures& features) {
    return read_feature_record(features, [](const DevelopFeatures& record) {
        return record.is_local_transcription_model_enabled;
    });
}

}  // namespace razuvod::app::commands::bodies
