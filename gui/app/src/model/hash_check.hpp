#pragma once

// Verifying an installed model: each file's SHA-256 digest against the catalogue's, skipping
// files the record shows unchanged since their last successful check, and deleting every file
// of the model when one is wrong. Progress goes to the front-end as "check-ai-model-hash-event".

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "model/model_folder.hpp"
#include "model/model_hash_checked_data.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::model {

// True when every file matched or was skipped as unchanged, and, without checking anything or
// sending an event, when the model is not completely installed; false when a file was wrong or
// could not be examined, after which the model's files and record entries are gone. An error
// (a missing member, a file without a catalogue digest, a failed read or record write) ends
// the check with an "Error" event and deletes nothing.
Result<bool> check_model_hash(const ModelFolder& folder, models::AIModelType model, bool force,
                              ManagedModelHashCheckedData& checked, const AppHandle& app);

}  // namespace razuvod::app::model
