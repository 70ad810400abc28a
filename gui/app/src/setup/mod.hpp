#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "log/sink.hpp"
#include "runtime/watch.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "setup/state.hpp"
#include "shell/dialogs.hpp"

namespace razuvod::app {

// What a failure of a set-up step does.
enum class StepFailure {
    Fatal,       // ends the set-up with the step's error
    CannotFail,  // the step reports none; one reported all the same ends the set-up
    Ignored,     // the set-up goes on, without a message
};

struct SetupStep {
    std::string_view name;
    StepFailure on_failure;
    std::function<Result<void>()> run;
};

// Runs the steps in order until one fails without being ignored: that step's error.
Result<void> run_setup_steps(std::span<const SetupStep> steps);

using TranscriberStateReceiver = rt::WatchReceiver<engine::TranscriberState>;

// The set-up steps of other subsystems, each filled by its owner. One left unset does nothing
// and succeeds; without an engine sender, the forwarders' steps have nothing to do either.
struct SetupServices {
    // Handed every error-level event once logging runs: crash reporting's output.
    std::shared_ptr<log::Sink> crash_report_output;
    // Makes the platform's credential store the process's secret store.
    std::function<Result<void>()> create_credential_store;
    StateSources state;
    // Starts crash reporting when the user allows it.
    std::function<Result<void>(const AppHandle&)> setup_sentry;
    // Creates the engine, puts it into its slot, starts its micro-benchmarks and error
    // callback; the transcriber loop's sender.
    std::function<Result<engine::TranscriberEventSender>(AppHandle)> start_engine;
    // Starts the tasks that report the micro-benchmarks' results.
    std::function<Result<void>(const AppHandle&)> setup_microbench;
    // Starts the task that forwards the recogniser's status to the front-end.
    std::function<void(AppHandle, engine::TranscriberEventSender)> forward_transcriber_events;
    std::function<Result<TranscriberStateReceiver>(const engine::TranscriberEventSender&)>
        get_transcriber_state_receiver;
    // Starts the task that forwards the transcriber's work state to the front-end.
    std::function<void(AppHandle, TranscriberStateReceiver)> forward_transcriber_state;
    // Opens the glossary database and hands it to the engine.
    std::function<Result<void>()> initialize_glossary_database;
    // Seeds the prompt templates and registers the LLM loops with their state forwarders.
    std::function<Result<void>(const AppHandle&)> init_llm;
    // Registers the notification observers.
    std::function<void(const AppHandle&)> add_observers;
    // Moves the speech models of an older installation; migrate() unless replaced.
    std::function<Result<void>()> migrate_models;
};

// What the window shell gives the set-up.
struct SetupShell {
    AppHandle app;
    shell::DialogProvider& dialogs;
    // The identifier of the shell's configuration, which names the data folder.
    std::string app_identifier;
    // Fits every window to its monitor.
    std::function<Result<void>()> fit_windows;
    // Puts the quit item that sends "custom_quit" in place of the application menu's own.
    std::function<Result<void>()> replace_quit_menu;
};

// The application's set-up, run once on the main thread before the page loads and the event
// loop starts: identifier, UI events, logging, build and engine versions, the engine library,
// error handling, system information, credential store, managed state, crash reporting,
// engine, micro-benchmark reports, transcriber forwarders, glossary, LLM loops, observers,
// window fit, model folder migration, quit item, then "Application started".
//
// A failure that ends it is logged ("Error while setting up application: …" with the debug
// form) and, unless it is the user's choice to quit over a chat database written by a newer
// version, shown in a blocking dialog; the error is returned.
Result<void> initialize_app(const SetupShell& shell, const SetupServices& services);

// The failure dialog's text: the error's text form between the two fixed lines.
std::string setup_error_message(const ErrorStack& error);

// What the shell does with the set-up's result: true to go on starting. After the user chose
// to quit over a too-new chat database, false (the application ends with status 0); any other
// failure is a fatal error of the run (status 101, "crash.log").
bool continue_after_setup(const Result<void>& setup);

}  // namespace razuvod::app
