#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "commands/command_table.hpp"
#include "commands/system.hpp"
#include "env/data_dir.hpp"
#include "initialize/log.hpp"
#include "initialize/panic.hpp"
#include "runtime/panic.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/quit_signals.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_shell.hpp"

namespace razuvod::app::shell {

int run(const std::function<void(WindowShell&)>& prepare) {
    setup_panic();
    // The built-in pages stand for the shell's generated context: without the start page the
    // application cannot be built.
    if (find_page_file("index.html") == nullptr) {
        std::fputs("the generated shell context panicked during creation: no index.html\n", stderr);
        return 101;
    }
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

    if (auto log = setup_log(); !log) {
        rt::fatal("error while running the application: " + log.error().debug_string());
    }
    WindowShell shell(commands::command_table(), {.data_folder = **data_folder});
    QuitSignals quit_signals([&shell] { shell.custom_quit(); });
    if (prepare)
        prepare(shell);
    const int status = shell.run();
    // However the main loop ended, a running recording is finished and saved.
    commands::shut_down_engine_left_running(shell.host().handle());
    return status;
}

}  // namespace razuvod::app::shell
