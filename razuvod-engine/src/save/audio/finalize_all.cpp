/*
 * Finalizes outputs one after another and gathers the errors instead of stopping at the first.
 */
#include "save/audio/finalize_all.hpp"

namespace razuvod::engine {

std::vector<ErrorStack> finalize_all(std::span<AudioRecordWriter* const> writers) {
    std::vector<ErrorStack> failures;
    for (AudioRecordWriter* writer : writers) {
        if (auto done = writer->finalize(); !done)
            failures.push_back(std::move(done.error()));
    }
    return failures;
}

std::vector<ErrorStack> finalize_all(std::span<AudioRecordHandlerType> handlers) {
    std::vector<ErrorStack> failures;
    for (AudioRecordHandlerType& handler : handlers) {
        // Successes leave no entry: if the first and third of three handlers fail, the result
        // holds two errors, without their positions.
        if (auto done = handler.finalize(); !done)
            failures.push_back(std::move(done.error()));
    }
    return failures;
}

}  // namespace razuvod::engine
