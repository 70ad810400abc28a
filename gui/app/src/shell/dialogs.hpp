#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/tree_fwd.hpp"
#include "shell/plugin_args.hpp"

namespace razuvod::app::shell {

// A message box: "info", "warning" or "error", with one button, or two when it asks.
struct MessageDialogRequest {
    enum class Kind { Info, Warning, Error };

    std::string title = {};
    std::string message = {};
    Kind kind = Kind::Info;
    bool asks = false;  // an OK and a Cancel button
    std::optional<std::string> ok_label = {};
    std::optional<std::string> cancel_label = {};

    bool operator==(const MessageDialogRequest&) const = default;
};

// One entry of a file chooser's type list: a name and the file extensions it shows (without the
// dot, "*" for every file).
struct FileFilter {
    std::string name = {};
    std::vector<std::string> extensions = {};

    bool operator==(const FileFilter&) const = default;
};

// A file chooser: files or a folder to open, or a file to save.
struct FileDialogRequest {
    enum class Mode { Open, Save };

    Mode mode = Mode::Open;
    std::string title = {};
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> default_path = {};
    std::vector<FileFilter> filters = {};

    bool operator==(const FileDialogRequest&) const = default;
};

// The native dialogs: GTK in the application, a scripted twin in tests. Called on the main
// thread; each call returns when the user has answered.
class DialogProvider {
  public:
    virtual ~DialogProvider() = default;

    // Whether the user confirmed (always true for a one-button box once it is closed with OK).
    virtual bool show_message(const MessageDialogRequest& request) = 0;
    // The chosen paths; empty when the user cancelled.
    virtual std::vector<std::filesystem::path> choose_files(const FileDialogRequest& request) = 0;
};

// Answers with the answers it was given, in order, and keeps the requests it saw.
class ScriptedDialogProvider final : public DialogProvider {
  public:
    std::deque<bool> message_answers;
    std::deque<std::vector<std::filesystem::path>> file_answers;
    std::vector<MessageDialogRequest> messages;
    std::vector<FileDialogRequest> file_requests;

    bool show_message(const MessageDialogRequest& request) override;
    std::vector<std::filesystem::path> choose_files(const FileDialogRequest& request) override;
};

// A scripted twin answering from the JSON text {"messages": [true, ...], "files": [["/a"], [],
// ...]}, each list in the order the dialogs are shown (both optional). None when the text is not
// of that form.
std::optional<ScriptedDialogProvider> scripted_dialogs_from_json(std::string_view text);

// Runs the dialog plugin's command `command` ("message", "ask", "open", "save") with the
// page's arguments: the JSON text it resolves with (whether the user confirmed; the chosen
// path, paths or null). None for a command the plugin does not have. Arguments that are not an
// object, a missing "message" of a message box, or a member of the wrong type fail with the
// call's rejection text, and no dialog is shown.
ArgsResult<std::optional<std::string>> run_dialog_command(DialogProvider& provider,
                                                          std::string_view command,
                                                          const json::Tree& args);

}  // namespace razuvod::app::shell
