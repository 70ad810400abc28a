#include "window/run.hpp"

#include <fmt/ranges.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/system.hpp"
#include "crash_report/scope_tags.hpp"
#include "crash_report/sentry_controller.hpp"
#include "engine/init.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "env/data_dir.hpp"
#include "ggml_util/system_info.hpp"
#include "initialize/panic.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/panic.hpp"
#include "runtime/running_threads.hpp"
#include "settings/settings_writer.hpp"
#include "setup/mod.hpp"
#include "shell/dialogs.hpp"
#include "shell/single_instance.hpp"
#include "window/embedded_assets.hpp"
#include "window/gl_renderer.hpp"
#include "window/main_thread.hpp"
#include "window/quit_signals.hpp"
#include "window/setup_services.hpp"
#include "window/window_shell.hpp"

namespace razuvod::app::shell {
namespace {

constexpr std::string_view WINDOW_LOG_TARGET = "razuvod_lib::window";

// The identifier of the shell's configuration: the data folder's name.
constexpr std::string_view APP_IDENTIFIER = "razuvod";

// How long the end of the run waits for commands still running once the engine is shut down.
constexpr std::chrono::seconds COMMANDS_EXIT_BOUND{5};

// How long the end of the run waits for the shell's forwarders once the engine's loops are gone.
constexpr std::chrono::seconds FORWARDERS_EXIT_BOUND{5};

// How long the end of the run waits for the runtime's threads once everything of the
// application is gone.
constexpr std::chrono::seconds THREADS_EXIT_BOUND{5};

// Only a run started with RAZUVOD_WEBDRIVER=1 lets a WebDriver session drive its window.
bool webdriver_requested() {
    const char* value = std::getenv("RAZUVOD_WEBDRIVER");
    return value != nullptr && std::string_view(value) == "1";
}

// Under WebDriver no native dialog may wait for a person: they answer from the file named in
// RAZUVOD_WEBDRIVER_DIALOGS, or are all cancelled without one.
std::unique_ptr<ScriptedDialogProvider> webdriver_dialogs() {
    const char* file = std::getenv("RAZUVOD_WEBDRIVER_DIALOGS");
    if (file == nullptr || *file == '\0')
        return std::make_unique<ScriptedDialogProvider>();
    std::ifstream input(file, std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    auto dialogs = input ? scripted_dialogs_from_json(text.str()) : std::nullopt;
    if (!dialogs)
        rt::fatal(std::string("the dialog answers in RAZUVOD_WEBDRIVER_DIALOGS cannot be read: ") +
                  file);
    return std::make_unique<ScriptedDialogProvider>(std::move(*dialogs));
}

// The application from its start to the end of its main loop and its orderly shutdown; the
// process's exit status.
int run_application(const std::function<void(WindowShell&)>& prepare) {
    // The window's GL probe is this program in a child of its own: it prints and ends before
    // anything of the application starts.
    if (gl_renderer_probe_requested())
        std::_Exit(print_gl_renderer());
    setup_panic();
    // Crash reporting stays off until the set-up applies the user's consent; the reports carry
    // the machine's and the build's tags from the start.
    auto sentry = std::make_shared<SentryController>();
    crash_report::configure_crash_report_scope(engine::get_sys_info());
    // The built-in pages stand for the shell's generated context: without the start page the
    // application cannot be built.
    if (find_page_file("index.html") == nullptr) {
        std::fputs("the generated shell context panicked during creation: no index.html\n", stderr);
        return 101;
    }
    expect_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) {
        rt::fatal("error while running the application: the display cannot be opened");
    }
    auto data_folder = env::branch_data_dir();
    if (!data_folder || !*data_folder) {
        rt::fatal("error while running the application: no data folder");
    }
    // A later launch ends before it touches the running instance's log or windows.
    std::optional<std::filesystem::path> runtime_dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        runtime_dir = runtime;
    }
    InstanceLock lock(instance_lock_path(runtime_dir, **data_folder));
    if (lock.outcome() == InstanceLock::Outcome::AnotherRunning)
        return 0;

    const bool webdriver = webdriver_requested();
    WindowShell shell(commands::command_table(), {.data_folder = **data_folder,
                                                  .automation = webdriver,
                                                  .version = std::string(engine::get_version())});
    if (webdriver)
        shell.set_dialog_provider(webdriver_dialogs());
    QuitSignals quit_signals([&shell] { shell.custom_quit(); });
    if (prepare)
        prepare(shell);
    auto tasks = std::make_shared<BackgroundTasks>();
    const SetupServices services = application_setup_services(sentry, tasks);
    const int status = shell.run([&] {
        const SetupShell setup{.app = shell.host().handle(),
                               .dialogs = shell.dialogs(),
                               .app_identifier = std::string(APP_IDENTIFIER),
                               .fit_windows = [&] { return shell.fit_windows(); },
                               .replace_quit_menu = [&] { return shell.replace_quit_menu(); }};
        return continue_after_setup(initialize_app(setup, services));
    });
    // However the main loop ended, a running recording is finished and saved; the forwarders
    // end once the engine's loops are gone.
    commands::shut_down_engine_left_running(shell.host().handle());
    // Commands still running find no engine now; the shell they answer through outlives them,
    // or the process ends without them.
    if (!commands::command_table().wait_for_detached(rt::real_clock(), COMMANDS_EXIT_BOUND)) {
        RZ_WARN(WINDOW_LOG_TARGET, "Commands still running at exit are left behind");
    }
    if (!tasks->join_all(rt::real_clock(), FORWARDERS_EXIT_BOUND)) {
        RZ_WARN(WINDOW_LOG_TARGET, "Forwarders still running at exit are left behind");
    }
    return status;
}

// With the application gone, no thread of its own may run on while the process exits and
// tears down what the threads use: the notification bus's tasks, whose last notifications the
// engine's shutdown saw observed, stop; the settings writer puts the last change the person
// made on the disk and ends; the blocking pool lets its idle threads go; and every task still
// running has a bound to end in. Those that did not are named in the log; the process ends
// anyway.
void end_threads() {
    engine::NotificationCenter::stop();
    SettingsWriter::shared()->end();
    rt::retire_blocking_pool();
    const std::vector<std::string> running =
        rt::wait_for_running_threads(rt::real_clock(), THREADS_EXIT_BOUND);
    if (!running.empty()) {
        RZ_WARN(WINDOW_LOG_TARGET, "Threads still running at exit: {}", fmt::join(running, ", "));
    }
}

}  // namespace

int run(const std::function<void(WindowShell&)>& prepare) {
    const int status = run_application(prepare);
    end_threads();
    return status;
}

}  // namespace razuvod::app::shell
