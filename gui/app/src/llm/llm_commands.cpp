/*
 * Answers the page's LLM commands by combining the application's hold on a model's loop with
 * requests to that loop. The prompt commands go through hold_model, which takes the hold if it is
 * missing and then copies the sender out of the map. The stop commands drop the hold first and
 * talk to the loop afterwards, through the sender that release_llm_hold gives back. Recovery looks
 * the sender up in the engine instead. Apart from the default model, the bodies run inside
 * process_result_async, and a failed RZ_TRY ends a body early with its error.
 */
#include "llm/llm_commands.hpp"

#include <optional>
#include <utility>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "llm/llm_lease.hpp"
#include "llm/llm_stream.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using app::llm::ensure_llm_lease;
using app::llm::held_llm_sender;
using app::llm::release_llm_hold;

// One user message as the whole chat history, and the system prompt; nothing else.
engine::llm::CompletionRequest prompt_request(Text message, Opt<Text> system_prompt) {
    engine::llm::CompletionRequest request;
    request.chat_history =
        engine::llm::ChatHistory::from_messages({engine::llm::Message::user(std::move(message))});
    request.system_prompt = std::move(system_prompt);
    return request;
}

// The held sender of the model, after making sure the application holds it.
Result<engine::LLMEventSender> hold_model(LlmEventSenders& senders, LlmTaskAssigner& leases,
                                          AIModelType model,
                                          Location where = std::source_location::current()) {
    // The two steps lock the map separately: a stop command running in between can remove the
    // kind, and held_llm_sender then fails with NotInitialized.
    RZ_TRY_AT(where, ensure_llm_lease(senders, leases, model));
    return RZ_TRY_AT(where, held_llm_sender(senders, model));
}

}  // namespace

CommandResult<Text> llm_prompt_frontend(LlmEventSenders& llm_event_sender,
                                        LlmTaskAssigner& task_assigner, Text message,
                                        Opt<Text> system_prompt, AIModelType model) {
    return process_result_async([&]() -> Result<Text> {
        // A copy of its own, so a stop command that removes the map entry meanwhile does not
        // destroy the sender in use here.
        const engine::LLMEventSender llm =
            RZ_TRY(hold_model(llm_event_sender, task_assigner, model));
        return RZ_TRY(
            engine::prompt(llm, prompt_request(std::move(message), std::move(system_prompt))));
    });
}

CommandResult<Unit> llm_stream_prompt_frontend(LlmEventSenders& llm_event_sender,
                                               LlmTaskAssigner& task_assigner, Text message,
                                               Opt<Text> system_prompt, AIModelType model,
                                               Text stream_key, AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        const engine::LLMEventSender llm =
            RZ_TRY(hold_model(llm_event_sender, task_assigner, model));
        RZ_TRY(app::llm::stream_to_page(
            app_handle, llm, prompt_request(std::move(message), std::move(system_prompt)),
            std::move(stream_key)));
        return Unit{};
    });
}

AIModelType llm_get_default_summarize_model() {
    return AIModelType::Gemma4_E4B_IT;
}

CommandResult<Unit> llm_stop_frontend(LlmEventSenders& llm_event_sender,
                                      LlmTaskAssigner& task_assigner, AIModelType model) {
    return process_result_async([&]() -> Result<Unit> {
        // The lease is dropped before the stop request. A sender can come back even when the
        // application held nothing, because the engine is asked next, so a model that only others
        // use is stopped too.
        const std::optional<engine::LLMEventSender> llm =
            release_llm_hold(llm_event_sender, task_assigner, model);
        if (llm) {
            RZ_TRY(engine::stop(*llm));
        }
        return Unit{};
    });
}

CommandResult<LLMStopOutcome> llm_stop_if_unused_frontend(LlmEventSenders& llm_event_sender,
                                                          LlmTaskAssigner& task_assigner,
                                                          AIModelType model) {
    return process_result_async([&]() -> Result<LLMStopOutcome> {
        // The application's own lease must be gone before the loop is asked, or the loop would
        // count it as a use.
        const std::optional<engine::LLMEventSender> llm =
            release_llm_hold(llm_event_sender, task_assigner, model);
        if (!llm) {
            return LLMStopOutcome::AlreadyStopped;
        }
        const LLMStopOutcome outcome = RZ_TRY(engine::stop_if_unused(*llm));
        // Example: another holder has a lease, so the release above drops ours, the loop answers
        // StillInUse, and a new lease goes into the maps with the same sender. Any other outcome
        // leaves the hold ended.
        if (outcome == LLMStopOutcome::StillInUse) {
            RZ_TRY(app::llm::take_llm_hold(llm_event_sender, task_assigner, model, *llm));
        }
        return outcome;
    });
}

CommandResult<Unit> llm_recover_frontend(LlmEventSenders& llm_event_sender,
                                         LlmTaskAssigner& task_assigner, AIModelType model) {
    return process_result_async([&]() -> Result<Unit> {
        // Without an engine the model is as unreachable as without a loop.
        const std::optional<engine::LLMEventSender> llm =
            app::llm::engine_llm_sender(model).value_or(std::nullopt);
        if (!llm) {
            return fail(Error::not_initialized("LLM"));
        }
        // Tests the lease map, so a lease already there is not replaced. Otherwise the hold is
        // taken before the recovery request, and a failed lease request ends the command without
        // recovering.
        if (!app::llm::holds(task_assigner, model)) {
            RZ_TRY(app::llm::take_llm_hold(llm_event_sender, task_assigner, model, *llm));
        }
        RZ_TRY(engine::recover(*llm, false));
        return Unit{};
    });
}

}  // namespace razuvod::app::commands::bodies
