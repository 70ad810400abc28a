#pragma once

// The LLM step of the application's set-up: one LLM loop per language model, registered
// without loading a model, the forwarders of every loop's state to the page, the prompt
// templates, and the managed maps of the application's hold on the loops.

#include <filesystem>
#include <optional>
#include <source_location>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "facade/razuvod_engine.hpp"
#include "initialize_engine/background_tasks.hpp"

namespace razuvod::app::llm {

// Locks the engine slot for the whole step, loop replies included, and runs init on the
// engine; EngineNotInitialized with an empty slot.
Result<void> setup_llm_loops(const AppHandle& app, BackgroundTasks& tasks,
                             const std::optional<std::filesystem::path>& data_dir,
                             Location where = std::source_location::current());

// With the application data directory: seeds the prompt templates (a failure is ignored),
// makes its "templates" folder the runtime template root and registers the loops in table
// order (llm/llm_registrations.hpp); then connect_llm_loops. Without one, only the maps are
// created. A failed registration ends the step with the kinds before it registered.
Result<void> init(const AppHandle& app, engine::RazuvodEngine& engine, BackgroundTasks& tasks,
                  const std::optional<std::filesystem::path>& data_dir,
                  Location where = std::source_location::current());

// For each registered loop in table order: its state watch and its worker-state watch, then
// both forwarders. Then the empty maps are put into the managed state. A failed watch request
// ends the step with its error, before the maps exist.
Result<void> connect_llm_loops(const AppHandle& app, const engine::RazuvodEngine& engine,
                               BackgroundTasks& tasks,
                               Location where = std::source_location::current());

}  // namespace razuvod::app::llm
