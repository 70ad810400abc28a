/*
 * Keeps the application's sender and lease for a model kind together across two separately locked
 * maps. ensure_llm_lease fills them through take_llm_hold, held_llm_sender reads the sender back,
 * and release_llm_hold empties them. The engine is asked for a sender only when the maps have
 * none.
 */
#include "llm/llm_lease.hpp"

#include "error/error.hpp"
#include "facade/engine_slot.hpp"

namespace razuvod::app::llm {

Result<std::optional<engine::LLMEventSender>> engine_llm_sender(models::AIModelType kind,
                                                                Location where) {
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized(), where);
    }
    return engine->llm_event_sender(kind);
}

Result<void> ensure_llm_lease(LlmEventSenders& senders, LlmTaskAssigner& leases,
                              models::AIModelType kind, Location where) {
    // The sender stands for the whole hold, since take_llm_hold stores it after the lease.
    if (holds(senders, kind)) {
        return {};
    }
    const std::optional<engine::LLMEventSender> sender = RZ_TRY_AT(where, engine_llm_sender(kind));
    if (!sender) {
        return fail(Error::not_initialized("LLM"), where);
    }
    return take_llm_hold(senders, leases, kind, *sender, where);
}

Result<engine::LLMEventSender> held_llm_sender(LlmEventSenders& senders, models::AIModelType kind,
                                               Location where) {
    std::optional<engine::LLMEventSender> sender = copy_held(senders, kind);
    if (!sender) {
        return fail(Error::not_initialized("LLM"), where);
    }
    return std::move(*sender);
}

std::optional<engine::LLMEventSender> release_llm_hold(LlmEventSenders& senders,
                                                       LlmTaskAssigner& leases,
                                                       models::AIModelType kind) {
    // The lease is destroyed within this statement, before the sender leaves its map.
    take_held(leases, kind).reset();
    std::optional<engine::LLMEventSender> sender = take_held(senders, kind);
    if (!sender) {
        // The application held nothing, yet the engine may still have a loop for the kind, so it
        // is asked as well.
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        if (engine) {
            sender = engine->llm_event_sender(kind);
        }
    }
    return sender;
}

Result<void> take_llm_hold(LlmEventSenders& senders, LlmTaskAssigner& leases,
                           models::AIModelType kind, const engine::LLMEventSender& sender,
                           Location where) {
    // Requested before either map changes: a failure leaves the old entries alone, and the wait
    // happens without a map lock.
    engine::TaskAssigner lease = RZ_TRY_AT(where, engine::get_task_assigner(sender));
    hold(leases, kind, std::move(lease));
    hold(senders, kind, sender);
    return {};
}

}  // namespace razuvod::app::llm
