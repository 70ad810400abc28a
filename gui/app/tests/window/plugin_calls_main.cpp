// The application with a page that makes the plugin calls listed in RAZUVOD_TEST_CALLS (a JSON
// array of [command, arguments] pairs), reports each answer through the log and then exits with
// status 0. The page asks for the list with a cancel event; the dialogs are scripted and answer
// nothing.

#include <cstdlib>
#include <memory>
#include <string>

#include "shell/dialogs.hpp"
#include "window/run.hpp"
#include "window/window_shell.hpp"

int main() {
    return razuvod::app::shell::run([](razuvod::app::shell::WindowShell& shell) {
        shell.set_dialog_provider(std::make_unique<razuvod::app::shell::ScriptedDialogProvider>());
        const char* calls = std::getenv("RAZUVOD_TEST_CALLS");
        shell.host().event_sink().listen_cancel_download(
            [&shell, table = std::string(calls != nullptr ? calls : "[]")] {
                (void)shell.host().event_sink().emit("calls", table);
            });
    });
}
