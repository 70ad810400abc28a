// The application with an engine in its slot that receives SIGTERM: at once, before its page
// has loaded, when RAZUVOD_TEST_SIGTERM is "at-start"; otherwise once its page (the
// application's own page with a script that reports it is ready) handles close requests.

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "engine/engine_slot.hpp"
#include "engine/razuvod_engine.hpp"
#include "llm/llm_maps.hpp"
#include "shell/run.hpp"
#include "shell/window_shell.hpp"

int main() {
    return razuvod::app::shell::run([](razuvod::app::shell::WindowShell& shell) {
        razuvod::app::llm::manage_llm_maps(shell.host().state());
        razuvod::engine::RAZUVOD_ENGINE.store(razuvod::engine::RazuvodEngine::create());
        const char* when = std::getenv("RAZUVOD_TEST_SIGTERM");
        if (when != nullptr && std::string_view(when) == "at-start") {
            std::raise(SIGTERM);
        } else {
            shell.host().event_sink().listen_cancel_download([] { std::raise(SIGTERM); });
        }
    });
}
