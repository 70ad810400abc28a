/*
 * Provides the shared beginning and end of the LLM task set-ups, as templates over the key type of
 * the task. A set-up calls begin_llm_task, puts its task into the returned state and hands that
 * state to register_llm_task. A set-up whose loop is already leased and started can call
 * background_state alone, as the summary set-up does for its proofreading. The engine slot is
 * locked separately for the lookup and for the registration, never across the requests in between.
 */
#include "llm_tasks/llm_task_front.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "engine/event_loop/transcript_instance.hpp"
#include "engine_setup/log_target.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "log/log.hpp"

namespace razuvod::app::llm_tasks {
namespace {

// Takes the caller's location and passes it to both failures, so an error points at the set-up and
// not at this helper.
Result<engine::LLMEventSender> find_llm_loop(models::AIModelType model, Location where) {
    // Declared outside the inner scope so that the sender outlives the lock, which ends before the
    // logging and the return.
    std::optional<engine::LLMEventSender> sender;
    {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized(), where);
        }
        sender = engine->llm_event_sender(model);
    }
    // Reached when the engine exists but has no loop for this model, which is reported differently
    // from an empty slot.
    if (!sender) {
        RZ_ERROR(setup::SETUP_LOG_TARGET, "LLM sender not found for {}",
                 models::ai_model_type_name(model));
        return fail(Error::display_to_user("LLM sender not found"), where);
    }
    return std::move(*sender);
}

}  // namespace

// The order matters: lookup, device, lease, start, state. Whatever was already taken sits in
// locals, so a failure at a later step drops it on return.
template <class Key>
Result<LlmTaskFront<Key>> begin_llm_task(models::AIModelType model, const LlmTaskContext& context,
                                         Location where) {
    engine::LLMEventSender llm = RZ_TRY(find_llm_loop(model, where));
    // Handed over before the start below, so the load already has its device.
    RZ_TRY(engine::set_ggml_device_info(llm, context.device, where));
    // Taken before the start, so the loop is in use from before its model loads until the caller
    // drops the front.
    engine::TaskAssigner lease = RZ_TRY(engine::get_task_assigner(llm, where));
    // The model loads before the task's first request.
    RZ_TRY(engine::start(llm, where));
    engine::TranscriptBackgroundEventLoopState<Key> state =
        RZ_TRY(background_state<Key>(context, where));
    return LlmTaskFront<Key>{std::move(llm), std::move(lease), std::move(state)};
}

// Does not touch the LLM loop or the engine slot; it needs nothing from the context but the
// instance.
template <class Key>
Result<engine::TranscriptBackgroundEventLoopState<Key>> background_state(
    const LlmTaskContext& context, Location where) {
    // The receiver is requested through this object first, because the next statement moves it
    // into the state.
    engine::SharedInstanceRequests instance = engine::make_instance_requests(context.instance);
    engine::SignalReceiver postprocess = RZ_TRY(instance->get_postprocess_event_receiver());
    return engine::TranscriptBackgroundEventLoopState<Key>::create(
        std::move(instance), std::move(postprocess), rt::real_clock(), where);
}

// Consumes the state, so its task must be set before the call; afterwards the caller has no state
// left to change.
template <class Key>
Result<void> register_llm_task(engine::TranscriptBackgroundEventLoopState<Key> state,
                               engine::TranscriptInstanceKey instance_key, Location where) {
    // The guard lives until the function returns, so the slot stays locked while the loop is
    // added.
    const auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized(), where);
    }
    // Chosen at compile time, so a single add call is compiled per key type.
    if constexpr (std::is_same_v<Key, engine::TranscriptProofreadKey>) {
        RZ_TRY(engine->add_transcript_proofread(std::move(state), instance_key, where));
    } else if constexpr (std::is_same_v<Key, engine::TranscriptSummarizeKey>) {
        RZ_TRY(engine->add_transcript_summarize(std::move(state), instance_key, where));
    } else {
        // Takes any key that is not one of the two above. Among the instantiations below that is
        // the translate key, and a new key type would land here too unless it gets its own branch.
        RZ_TRY(engine->add_transcript_translate(std::move(state), instance_key, where));
    }
    return {};
}

// The template bodies exist only in this source file, so the three functions are instantiated here
// for the three key types. The header declares the same nine as extern; a further key type needs
// its entries in both places.
template Result<LlmTaskFront<engine::TranscriptProofreadKey>> begin_llm_task(models::AIModelType,
                                                                             const LlmTaskContext&,
                                                                             Location);
template Result<void> register_llm_task(
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptProofreadKey>,
    engine::TranscriptInstanceKey, Location);
template Result<engine::TranscriptBackgroundEventLoopState<engine::TranscriptProofreadKey>>
background_state(const LlmTaskContext&, Location);
template Result<LlmTaskFront<engine::TranscriptSummarizeKey>> begin_llm_task(models::AIModelType,
                                                                             const LlmTaskContext&,
                                                                             Location);
template Result<void> register_llm_task(
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptSummarizeKey>,
    engine::TranscriptInstanceKey, Location);
template Result<engine::TranscriptBackgroundEventLoopState<engine::TranscriptSummarizeKey>>
background_state(const LlmTaskContext&, Location);
template Result<LlmTaskFront<engine::TranscriptTranslateKey>> begin_llm_task(models::AIModelType,
                                                                             const LlmTaskContext&,
                                                                             Location);
template Result<void> register_llm_task(
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptTranslateKey>,
    engine::TranscriptInstanceKey, Location);
template Result<engine::TranscriptBackgroundEventLoopState<engine::TranscriptTranslateKey>>
background_state(const LlmTaskContext&, Location);

}  // namespace razuvod::app::llm_tasks
