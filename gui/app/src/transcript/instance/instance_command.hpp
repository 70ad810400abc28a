#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key_view.hpp"
#include "error_stack/result.hpp"
#include "facade/engine_slot.hpp"

namespace razuvod::app {

// How long a command on a transcript instance keeps the engine slot locked.
enum class EngineLockSpan {
    // Until the instance has answered and the answer has been used: no other engine operation
    // runs in between.
    Held,
    // Only while the instance's sender is looked up; the request runs without the lock.
    Released,
};

// The sender of the instance `key` names, from the locked engine: EngineNotInitialized for an
// empty slot, KeyNotFound for a stale key.
Result<engine::TranscriptInstanceEventSender> find_transcript_instance(
    const engine::EngineSlot::Guard& engine, engine::TranscriptInstanceKeyView key,
    Location where = std::source_location::current());

// The shape of every command on one transcript instance: lock RAZUVOD_ENGINE, find the
// instance's sender, run `request` with the command's own copy of it, and keep the lock for
// `span`. `request` returns a Result; its failure passes through with the caller's location.
template <class Request>
requires std::is_invocable_v<Request&, const engine::TranscriptInstanceEventSender&>
auto with_transcript_instance(engine::TranscriptInstanceKeyView key, EngineLockSpan span,
                              Request&& request, Location where = std::source_location::current())
    -> std::invoke_result_t<Request&, const engine::TranscriptInstanceEventSender&> {
    std::optional<engine::EngineSlot::Guard> engine{engine::RAZUVOD_ENGINE.lock()};
    const engine::TranscriptInstanceEventSender sender =
        RZ_TRY_AT(where, find_transcript_instance(*engine, key));
    if (span == EngineLockSpan::Released) {
        engine.reset();
    }
    return add_caller(std::invoke(request, sender), where);
}

}  // namespace razuvod::app
