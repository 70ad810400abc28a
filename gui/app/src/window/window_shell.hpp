#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "error_stack/result.hpp"
#include "host/headless_host.hpp"
#include "shell/asset_scope.hpp"
#include "shell/dialogs.hpp"
#include "shell/window_state.hpp"
#include "window/main_queue.hpp"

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
    // A WebDriver session may drive the main view: automation is allowed on the web context
    // and the main view is created under its control. Only the test harness asks for it.
    bool automation = false;
    // The version the automation session names, "major.minor.micro".
    std::string version = {};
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
    AssetScope& asset_scope() { return *asset_scope_; }
    // The dialogs the page's dialog plugin shows; GTK's unless replaced.
    DialogProvider& dialogs() { return *dialogs_; }
    void set_dialog_provider(std::unique_ptr<DialogProvider> dialogs) {
        dialogs_ = std::move(dialogs);
    }

    // Opens the main window, runs `set_up` once the window stands, then loads its page and runs
    // the main loop until the application exits; the exit status. When `set_up` answers false,
    // the page never loads and the run ends with status 0.
    int run(const std::function<bool()>& set_up = {});

    // Fits each window that is wider or taller than its monitor (fit_window_in_logical_pixels);
    // a window without a monitor is left as it is.
    Result<void> fit_windows();

    // GTK 3 windows have no application menu whose quit item could be replaced: the quit key
    // Ctrl+Q of every window sends "custom_quit" instead.
    Result<void> replace_quit_menu();

    // The quit item: asks every window to close; with no window left, ends with status 0.
    void custom_quit();

    struct Gtk;

  private:
    ShellSettings settings_;
    std::shared_ptr<MainQueue> queue_;
    std::unique_ptr<Gtk> gtk_;
    HeadlessHost host_;
    std::shared_ptr<AssetScope> asset_scope_ = std::make_shared<AssetScope>();
    std::unique_ptr<DialogProvider> dialogs_;
    WindowStates window_states_;
};

}  // namespace razuvod::app::shell
