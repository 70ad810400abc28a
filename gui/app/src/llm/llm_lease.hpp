#pragma once

// The application's own hold on an LLM loop: the loop's sender and a lease on it, kept in the
// managed maps per model kind from a kind's first use by the front-end until it is stopped.
// While the lease is held, the loop counts as in use.

#include <optional>
#include <source_location>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"
#include "llm/llm_maps.hpp"

namespace razuvod::app::llm {

// The engine's loop for `kind`, looked up with the engine slot locked for the look-up alone.
// None without a loop for the kind; EngineNotInitialized with an empty slot.
Result<std::optional<engine::LLMEventSender>> engine_llm_sender(
    models::AIModelType kind, Location where = std::source_location::current());

// Makes the maps hold a sender and a lease for `kind`. A kind already held needs nothing more
// and never reaches the engine. Otherwise the engine's loop is asked for a lease, then the
// lease and the sender are stored, in this order. Fails with EngineNotInitialized,
// NotInitialized "LLM" (no loop for the kind) or the lease request's error; a failure leaves
// both maps as they were.
Result<void> ensure_llm_lease(LlmEventSenders& senders, LlmTaskAssigner& leases,
                              models::AIModelType kind,
                              Location where = std::source_location::current());

// The held sender of `kind`, after ensure_llm_lease: NotInitialized "LLM" when the kind has
// left the map since.
Result<engine::LLMEventSender> held_llm_sender(LlmEventSenders& senders, models::AIModelType kind,
                                               Location where = std::source_location::current());

// Ends the application's hold on `kind`: its lease is released at once, so it never counts as
// a use, and its sender leaves the map. The sender that was held, or else the engine's loop
// for the kind; none when neither is there (an empty engine slot is no error here).
std::optional<engine::LLMEventSender> release_llm_hold(LlmEventSenders& senders,
                                                       LlmTaskAssigner& leases,
                                                       models::AIModelType kind);

// Takes a new lease on `sender` and stores it with the sender (replacing either entry).
Result<void> take_llm_hold(LlmEventSenders& senders, LlmTaskAssigner& leases,
                           models::AIModelType kind, const engine::LLMEventSender& sender,
                           Location where = std::source_location::current());

}  // namespace razuvod::app::llm
