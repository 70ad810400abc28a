// The application with the smoke test's page and a few back-end hooks the page drives: the
// dialogs are scripted; the page's first cancel event is answered with an event carrying asset
// paths and the exit status of a second launch; its second one chooses the quit item.

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "env/data_dir.hpp"
#include "json/tree.hpp"
#include "window/run.hpp"
#include "window/window_shell.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using razuvod::app::shell::WindowShell;

// A 1×1 PNG.
constexpr unsigned char PIXEL[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void write_pixel(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(PIXEL), sizeof(PIXEL));
}

// Launches this program again and waits for it: the status it exits with.
int second_launch() {
    char name[] = "razuvod";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

int main() {
    return razuvod::app::shell::run([](WindowShell& shell) {
        const fs::path data = **razuvod::env::branch_data_dir();
        write_pixel(data / "rag_chat" / "images" / "inside.png");
        write_pixel(data / "rag_chat" / "images2" / "beside.png");
        auto dialogs = std::make_unique<razuvod::app::shell::ScriptedDialogProvider>();
        dialogs->file_answers.push_back({"/chosen/file.txt"});
        shell.set_dialog_provider(std::move(dialogs));
        auto calls = std::make_shared<int>(0);
        shell.host().event_sink().listen_cancel_download([&shell, calls, data] {
            if (++*calls == 1) {
                razuvod::json::Tree payload = {
                    {"inside", (data / "rag_chat" / "images" / "inside.png").string()},
                    {"outside", (data / "rag_chat" / "images2" / "beside.png").string()},
                    {"secondLaunch", second_launch()}};
                // Emitted from another thread, as the engine's emitters do.
                std::thread([&shell, text = payload.dump()] {
                    (void)shell.host().event_sink().emit("smoke-event", text);
                }).join();
            } else {
                g_idle_add(
                    [](gpointer target) {
                        static_cast<WindowShell*>(target)->custom_quit();
                        return G_SOURCE_REMOVE;
                    },
                    &shell);
            }
        });
    });
}
