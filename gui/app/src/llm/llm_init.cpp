/*
 * Registers a loop with the engine for the entries of LLM_REGISTRATIONS and links their state to
 * the page. setup_llm_loops locks the engine and calls init, which adds the loops and goes on to
 * connect_llm_loops for the watches and forwarders. The hold maps are created last, so they exist
 * only after the watch requests have succeeded.
 */
#include "llm/llm_init.hpp"

#include <utility>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "llm/llm_maps.hpp"
#include "llm/llm_registrations.hpp"
#include "llm/llm_state_forwarders.hpp"
#include "llm/template_resolver.hpp"

namespace razuvod::app::llm {

Result<void> setup_llm_loops(const AppHandle& app, BackgroundTasks& tasks,
                             const std::optional<std::filesystem::path>& data_dir, Location where) {
    // The guard lives until the function returns, so engine_llm_sender on another thread waits
    // until this step is over.
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized(), where);
    }
    RZ_TRY_AT(where, init(app, *engine, tasks, data_dir));
    return {};
}

Result<void> init(const AppHandle& app, engine::RazuvodEngine& engine, BackgroundTasks& tasks,
                  const std::optional<std::filesystem::path>& data_dir, Location where) {
    if (data_dir) {
        // The templates are editable extras: the built-in texts serve without them.
        static_cast<void>(engine::llm::seed_templates_if_absent(*data_dir));
        engine::llm::set_runtime_template_root(*data_dir / "templates");
        for (const LlmRegistration& registration : LLM_REGISTRATIONS) {
            engine.add_llm(registration.kind,
                           RZ_TRY_AT(where, llm_config(registration, *data_dir)));
        }
    }
    return connect_llm_loops(app, engine, tasks, where);
}

Result<void> connect_llm_loops(const AppHandle& app, const engine::RazuvodEngine& engine,
                               BackgroundTasks& tasks, Location where) {
    for (const LlmRegistration& registration : LLM_REGISTRATIONS) {
        const std::optional<engine::LLMEventSender> sender =
            engine.llm_event_sender(registration.kind);
        // A kind without a loop is no error: it gets no forwarders and the next one is tried.
        if (!sender) {
            continue;
        }
        // Both watches are fetched before either forwarder starts, so a failure leaves no kind
        // with just one of them; forwarders of earlier kinds stay in the task list.
        engine::LLMStateReceiver state =
            RZ_TRY_AT(where, engine::get_state_watch_receiver(*sender));
        engine::LLMProcessLogStateReceiver process_log_state =
            RZ_TRY_AT(where, engine::get_process_log_state_watch_receiver(*sender));
        spawn_llm_state_forwarder(app, registration.kind, std::move(state), tasks);
        spawn_llm_process_log_state_forwarder(app, registration.kind, std::move(process_log_state),
                                              tasks);
    }
    manage_llm_maps(*app.state);
    return {};
}

}  // namespace razuvod::app::llm
