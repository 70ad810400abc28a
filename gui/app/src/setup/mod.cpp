/*
 * Builds the application's start-up as an ordered list of named steps, runs it and reports how it
 * ended. setup_steps wraps the work in closures, and run_setup_steps calls them one after another
 * until an error comes from a step that does not ignore it. Steps hand the engine's sender and the
 * state receiver to later steps through one SetupFlow, so the order of the list matters.
 * initialize_app logs a failure and may show a dialog; continue_after_setup turns the result into
 * going on, ending quietly or a fatal error.
 */
#include "setup/mod.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/init.hpp"
#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "error/error_hooks.hpp"
#include "events/events.hpp"
#include "ggml_util/system_info.hpp"
#include "initialize/log.hpp"
#include "initialize/migrate.hpp"
#include "log/log.hpp"
#include "runtime/panic.hpp"
#include "setup/build_line.hpp"

namespace razuvod::app {
namespace {

constexpr std::string_view INITIALIZE_LOG_TARGET = "razuvod_lib::initialize";

// Runs an owner's step with `args`; one left unset does nothing and succeeds.
template <class R, class... Params, class... Args>
Result<void> run_seam(const std::function<R(Params...)>& step, Args&&... args) {
    // Calling an empty std::function throws std::bad_function_call, so an unset step is answered
    // here.
    if (!step) {
        return {};
    }
    // A void step has no result to pass on, so its return counts as success; a step that gives a
    // Result has its own error passed through.
    if constexpr (std::is_void_v<R>) {
        step(std::forward<Args>(args)...);
        return {};
    } else {
        return step(std::forward<Args>(args)...);
    }
}

// A step that reports nothing.
template <class F>
std::function<Result<void>()> plain(F step) {
    // The step is moved into the closure and lives as long as it does; whatever the step captured
    // by reference must still exist when it runs.
    return [step = std::move(step)]() -> Result<void> {
        step();
        return {};
    };
}

// The configured identifier names the data folder. The single-instance lock may have fixed it
// already (it needs the folder before anything else runs); the same identifier is then kept.
Result<void> fix_app_identifier(const std::string& identifier) {
    if (env::get_app_identifier() == identifier) {
        return {};
    }
    RZ_TRY(env::set_app_identifier(identifier));
    return {};
}

// Fails in two ways: an error of the lookup itself is passed on, and a lookup that succeeds
// without a folder becomes Error::app_data_directory_not_found.
Result<std::filesystem::path> find_branch_data_dir() {
    auto folder = RZ_TRY(env::branch_data_dir());
    if (!folder) {
        return fail(Error::app_data_directory_not_found());
    }
    return *folder;
}

// The values the steps hand each other.
struct SetupFlow {
    // Filled by the engine step and emptied by the state receiver step. It stays empty when
    // start_engine is unset, and the steps that need it then do nothing.
    std::optional<engine::TranscriberEventSender> transcriber;
    std::optional<TranscriberStateReceiver> transcriber_state;
};

// Only builds the list; nothing runs until run_setup_steps calls the closures. They refer to
// shell, services and flow, so all three must outlive the use of the returned vector.
std::vector<SetupStep> setup_steps(const SetupShell& shell, const SetupServices& services,
                                   SetupFlow& flow) {
    const AppHandle& app = shell.app;
    using enum StepFailure;
    return {
        {"app identifier", Fatal, [&] { return fix_app_identifier(shell.app_identifier); }},
        {"UI events", CannotFail, plain([&] { events::events().mount(app); })},
        {"log", Fatal,
         [&] {
             return setup_log(
                 {.crash_report_output = services.crash_report_output, .remove_file = {}});
         }},
        {"build line", CannotFail,
         plain([] { RZ_INFO(INITIALIZE_LOG_TARGET, "{}", build_line()); })},
        {"engine version", CannotFail,
         plain([] { RZ_INFO(INITIALIZE_LOG_TARGET, "razuvod-engine {}", engine::get_version()); })},
        {"engine library", CannotFail, plain([] { engine::init(); })},
        {"error handling", CannotFail, plain([] { initialize_error(); })},
        {"system information", CannotFail, plain([] {
             RZ_INFO(INITIALIZE_LOG_TARGET, "{}", engine::to_string(engine::get_sys_info()));
         })},
        {"credential store", Fatal, [&] { return run_seam(services.create_credential_store); }},
        {"managed state", Fatal,
         [&]() -> Result<void> {
             // Looked up when the step runs, not when the list is built, because the identifier
             // that names the folder may be fixed only by the first step.
             const auto data_folder = RZ_TRY(find_branch_data_dir());
             RZ_TRY(setup_state_variables(*app.state, shell.dialogs, data_folder, services.state));
             return {};
         }},
        {"crash reporting", Fatal, [&] { return run_seam(services.setup_sentry, app); }},
        {"engine", Fatal,
         [&]() -> Result<void> {
             if (services.start_engine) {
                 flow.transcriber = RZ_TRY(services.start_engine(app));
             }
             return {};
         }},
        {"micro-benchmark reports", Fatal,
         [&] { return run_seam(services.setup_microbench, app); }},
        {"transcriber event forwarder", CannotFail, plain([&] {
             if (services.forward_transcriber_events && flow.transcriber) {
                 services.forward_transcriber_events(app, *flow.transcriber);
             }
         })},
        {"transcriber state receiver", Fatal,
         [&]() -> Result<void> {
             if (services.get_transcriber_state_receiver && flow.transcriber) {
                 flow.transcriber_state =
                     RZ_TRY(services.get_transcriber_state_receiver(*flow.transcriber));
             }
             // Nothing outside the engine keeps a loop's sender past its shutdown.
             flow.transcriber.reset();
             return {};
         }},
        {"transcriber state forwarder", CannotFail, plain([&] {
             if (services.forward_transcriber_state && flow.transcriber_state) {
                 services.forward_transcriber_state(app, std::move(*flow.transcriber_state));
             }
             // Moving the value out leaves the optional engaged, so it is emptied here; with no
             // forwarder set, this drops the unused receiver.
             flow.transcriber_state.reset();
         })},
        {"glossary database", Fatal,
         [&] { return run_seam(services.initialize_glossary_database); }},
        {"LLM loops", Fatal, [&] { return run_seam(services.init_llm, app); }},
        {"notification observers", CannotFail,
         [&] { return run_seam(services.add_observers, app); }},
        {"window fit", Ignored, [&] { return run_seam(shell.fit_windows); }},
        {"model folder migration", Fatal,
         [&] { return services.migrate_models ? services.migrate_models() : migrate(); }},
        {"quit item", Ignored, [&] { return run_seam(shell.replace_quit_menu); }},
        {"started", CannotFail,
         plain([] { RZ_INFO(INITIALIZE_LOG_TARGET, "Application started"); })},
    };
}

}  // namespace

std::string setup_error_message(const ErrorStack& error) {
    std::string text = error.to_string();
    // Trailing newlines are cut so that the closing line follows directly: an error text ending in
    // two newlines is shown without either.
    while (text.ends_with('\n')) {
        text.pop_back();
    }
    return "起動中にエラーが発生しました。\n" + text +
           "\n詳細についてはログファイルをご確認ください。";
}

Result<void> run_setup_steps(std::span<const SetupStep> steps) {
    for (const SetupStep& step : steps) {
        auto done = step.run();
        // Fatal and CannotFail are treated alike here. If an Ignored step fails and a Fatal one
        // after it, the first error is dropped, the second is returned and later steps do not run.
        if (!done && step.on_failure != StepFailure::Ignored) {
            return done;
        }
    }
    return {};
}

Result<void> initialize_app(const SetupShell& shell, const SetupServices& services) {
    SetupFlow flow;
    const auto steps = setup_steps(shell, services, flow);
    auto setup = run_setup_steps(steps);
    if (setup) {
        return setup;
    }
    RZ_ERROR(INITIALIZE_LOG_TARGET, "Error while setting up application: {}",
             setup.error().debug_string());
    // The user has already answered a question about a too-new chat database, so no second dialog
    // follows; the error is still logged above and returned.
    if (!is_rag_chat_database_too_new(setup.error())) {
        shell.dialogs.show_message(
            {.title = "Razuvod", .message = setup_error_message(setup.error())});
    }
    return setup;
}

bool continue_after_setup(const Result<void>& setup) {
    if (setup) {
        return true;
    }
    if (is_rag_chat_database_too_new(setup.error())) {
        return false;
    }
    // Ends the process, so no value is returned on this path.
    rt::fatal("error while running the application: " + setup.error().debug_string());
}

}  // namespace razuvod::app
