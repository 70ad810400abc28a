#pragma once

// The common course of the feature commands, for their bodies in the command table: a getter
// copies its answer under the record's lock; a setter changes the record and rewrites its file
// under the lock, then answers. A failed write keeps the change in memory and is converted to
// the CommandError once the lock is released.

#include <mutex>
#include <utility>

#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "features/feature_record.hpp"

namespace razuvod::app::features {

template <class Record, class Read>
auto read_feature_record(FeatureRecord<Record>& managed, Read&& read) {
    std::lock_guard lock(managed.mutex);
    return std::forward<Read>(read)(std::as_const(managed.record));
}

// `save_features_in(folder, record)` of the record's namespace writes the file.
template <class Record, class Change>
CommandResult<commands::Unit> change_feature_record(
    FeatureRecord<Record>& managed, Change&& change,
    Location where = std::source_location::current()) {
    Result<void> saved;
    {
        std::lock_guard lock(managed.mutex);
        std::forward<Change>(change)(managed.record);
        saved = add_caller(save_features_in(managed.folder, managed.record), where);
    }
    if (!saved) {
        return std::unexpected(convert_error_stack_to_command_error(std::move(saved).error()));
    }
    return commands::Unit{};
}

}  // namespace razuvod::app::features
