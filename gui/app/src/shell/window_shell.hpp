#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "host/headless_host.hpp"
#include "shell/asset_scope.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_queue.hpp"
#include "shell/window_state.hpp"

namespace razuvod::app::shell {

// The origin of the embedded pages: the only origin the command channel answers and the only
// one the windows may navigate to.
inline constexpr std::string_view PAGE_ORIGIN = "razuvod://localhost/";

// The policy sent with every embedded page: its own files only, no inline script; images may
// also come from the asset scheme.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' asset:; object-src 'none'; base-uri 'none'";

struct ShellSettings {
    std::filesystem::path data_folder;
};

// The GTK window shell: the "main" window with its web view, the page and asset schemes, the
// command channel from the pages into the host, the delivery of answers and events through
// one main-thread queue, the window plugins and the quit action. GTK must be initialised.
class WindowShell {
  public:
    WindowShell(const commands::CommandTable& table, ShellSettings settings);
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;
    ~WindowShell();

    HeadlessHost& host() { return host_; }
    AssetScope& asset_scope() { return asset_scope_; }
    // The dialogs the page's dialog plugin shows; GTK's unless replaced.
    DialogProvider& dialogs() { return *dialogs_; }
    void set_dialog_provider(std::unique_ptr<DialogProvider> dialogs) {
        dialogs_ = std::move(dialogs);
    }

    // Opens the main window and runs the main loop until the application exits; the exit
    // status.
    int run();

    // The quit item: asks every window to close; with no window left, ends with status 0.
    void custom_quit();

    struct Gtk;

  private:
    ShellSettings settings_;
    std::shared_ptr<MainQueue> queue_;
    std::unique_ptr<Gtk> gtk_;
    HeadlessHost host_;
    AssetScope asset_scope_;
    std::unique_ptr<DialogProvider> dialogs_;
    WindowStates window_states_;
};

}  // namespace razuvod::app::shell
