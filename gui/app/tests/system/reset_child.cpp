// Runs reset_settings as the application would, in its own process. Arguments: the four
// choices "settings logs downloads runUninstaller", each "0" or "1". The settings come from
// the build's data folder. A reset that succeeds ends the process with status 0; a failure is
// printed and ends it with status 3.

#include <cstdio>
#include <cstring>
#include <memory>

#include "env/data_dir.hpp"
#include "system/system_commands.hpp"

int main(int argc, char** argv) {
    using namespace razuvod;
    if (argc != 5) {
        std::fputs("usage: reset_child settings logs downloads runUninstaller\n", stderr);
        return 2;
    }
    auto choice = [&](int index) { return std::strcmp(argv[index], "1") == 0; };

    auto folder = env::branch_data_dir();
    if (!folder || !*folder) {
        std::fputs("no data folder\n", stderr);
        return 2;
    }
    auto loaded = app::EngineSettings::load(**folder);
    if (!loaded) {
        std::fputs("settings unreadable\n", stderr);
        return 2;
    }
    app::ManagedSettings settings(std::move(*loaded));
    auto reset = app::commands::bodies::reset_settings(settings, choice(1), choice(2), choice(3),
                                                       choice(4), app::AppHandle{});
    std::fprintf(stderr, "%s\n", reset ? "answered" : reset.error().message().c_str());
    return 3;
}
