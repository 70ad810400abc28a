/*
 * Creates the engine, connects its errors to the UI and hands out its transcriber sender. Errors
 * arrive later through the callback in handle_engine_error, which emits a missing optional model
 * as an event of its own and converts the others into a CommandError first.
 */
#include "initialize_engine/engine.hpp"

#include <utility>

#include "error/command_error.hpp"
#include "error/error.hpp"
#include "error/optional_model_missing.hpp"
#include "events/engine_events.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "facade/razuvod_engine.hpp"
#include "log/log.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app {

Result<engine::TranscriberEventSender> initialize_engine(AppHandle app,
                                                         engine::MicrobenchStarters starters,
                                                         Location where) {
    // Storing would silently replace (and so release) an engine already set.
    if (engine::RAZUVOD_ENGINE.lock()) {
        rt::fatal("RazuvodEngine is already set");
    }
    // The result of lock() tested above was a temporary and is already gone, so this function does
    // not hold the slot while storing.
    engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());

    auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized(), where);
    }
    engine->start_microbenches(std::move(starters));
    engine->set_error_callback(
        [app = std::move(app)](ErrorStack error) { handle_engine_error(app, std::move(error)); });
    return engine->transcriber();
}

void handle_engine_error(const AppHandle& app, ErrorStack error) {
    // A missing optional model is logged at info and returns before the conversion, which would
    // log it as a warning or an error. The pointer refers into error, so error must stay whole
    // until the event is built.
    if (const auto* missing = downcast<engine::OptionalModelMissing>(error.error())) {
        RZ_INFO("razuvod_lib::error", "{}", error.debug_string());
        (void)events::emit(app, events::OptionalModelMissingEvent{missing->model()});
        return;
    }
    CommandError converted = convert_error_stack_to_command_error(std::move(error));
    (void)events::emit(app, events::EngineErrorEvent{std::move(converted)});
}

}  // namespace razuvod::app
