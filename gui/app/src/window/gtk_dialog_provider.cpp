/*
 * Builds GTK dialogs from plain request structs, runs each in a nested main loop and turns the
 * user's response into a bool or a list of paths. choose_files() gets its chooser from
 * new_file_chooser(), which sets it up completely but does not show it, so the set-up can be used
 * without running a dialog. Both dialog methods block until the user answers, and each releases
 * its dialog before it returns.
 */
#include "window/gtk_dialog_provider.hpp"

#include <gtk/gtk.h>

#include "window/main_thread.hpp"

namespace razuvod::app::shell {
namespace {

// Adds the page's type list to the chooser; the first entry is the one shown first. A folder
// chooser shows no files, so it takes none.
void add_filters(GtkFileChooser* files, const std::vector<FileFilter>& filters) {
    // Each entry becomes one choice in the chooser's type list, and its patterns add up: a file is
    // shown when it matches at least one of them.
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // The extension "txt" becomes the pattern "*.txt", while "*" stays as it is, since
            // "*.*" would hide names without a dot.
            const std::string pattern = extension == "*" ? "*" : "*." + extension;
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        // The chooser takes over the filter's floating reference.
        gtk_file_chooser_add_filter(files, gtk_filter);
    }
}

}  // namespace

bool GtkDialogProvider::show_message(const MessageDialogRequest& request) {
    expect_main_thread();
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == MessageDialogRequest::Kind::Warning)
        type = GTK_MESSAGE_WARNING;
    if (request.kind == MessageDialogRequest::Kind::Error)
        type = GTK_MESSAGE_ERROR;
    // The message goes in as an argument of "%s", so a percent sign in it is shown as text and not
    // read as a format. GTK_BUTTONS_NONE leaves the buttons to the code below.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                               "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // A request that does not ask gets the OK button alone.
    if (request.asks) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.value_or("Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or("OK").c_str(),
                          GTK_RESPONSE_OK);
    // Closing the window or pressing Escape gives another response than OK, so it counts as not
    // confirmed, even in a dialog with no Cancel button.
    const bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    // gtk_dialog_run() only ends its loop; the dialog stays until it is destroyed here.
    gtk_widget_destroy(dialog);
    return confirmed;
}

GtkFileChooserNative* new_file_chooser(const FileDialogRequest& request, GtkWindow* parent) {
    expect_main_thread();
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.mode == FileDialogRequest::Mode::Save)
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
    // Tested after the mode, so a folder request picks a folder even when its mode is Save.
    if (request.directory)
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, request.multiple);
    if (!request.directory)
        add_filters(files, request.filters);
    // When saving, "/tmp/talk.txt" opens the folder "/tmp" with the name "talk.txt" filled in.
    // "/tmp/" has no file name, so it is taken whole as the folder.
    if (request.default_path) {
        const std::filesystem::path path(*request.default_path);
        if (request.mode == FileDialogRequest::Mode::Save && path.has_filename()) {
            gtk_file_chooser_set_current_folder(files, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(files, path.filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(files, path.c_str());
        }
    }
    return chooser;
}

std::vector<std::filesystem::path> GtkDialogProvider::choose_files(
    const FileDialogRequest& request) {
    expect_main_thread();
    GtkFileChooserNative* chooser = new_file_chooser(request, parent_);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    std::vector<std::filesystem::path> chosen;
    // Cancelling skips this block, so the caller gets an empty list.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(files);
        for (GSList* name = names; name != nullptr; name = name->next) {
            chosen.emplace_back(static_cast<char*>(name->data));
        }
        // The list and its strings belong to this code. The paths above hold their own copies, so
        // both can be freed.
        g_slist_free_full(names, g_free);
    }
    g_object_unref(chooser);
    return chosen;
}

}  // namespace razuvod::app::shell
