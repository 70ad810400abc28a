/*
 * Looks a live instance up in an engine slot the caller has already locked, and reports each
 * missing piece separately.
 */
#include "transcript/instance/instance_command.hpp"

#include "error/error.hpp"

namespace razuvod::app {

Result<engine::TranscriptInstanceEventSender> find_transcript_instance(
    const engine::EngineSlot::Guard& engine, engine::TranscriptInstanceKeyView key,
    Location where) {
    if (!engine) {
        return fail(Error::engine_not_initialized(), where);
    }
    std::optional<engine::TranscriptInstanceEventSender> sender =
        engine->transcript_instance(key.to_key());
    if (!sender) {
        return fail(Error::key_not_found(), where);
    }
    // The caller gets its own sender, independent of the guard.
    return std::move(*sender);
}

}  // namespace razuvod::app
