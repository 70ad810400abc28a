#pragma once

#include "shell/dialogs.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace razuvod::app::shell {

// The dialogs as GTK shows them: a GtkMessageDialog and a GtkFileChooserNative, modal to
// the main window when there is one.
class GtkDialogProvider final : public DialogProvider {
  public:
    explicit GtkDialogProvider(GtkWindow* parent = nullptr) : parent_(parent) {}

    void set_parent(GtkWindow* parent) { parent_ = parent; }

    bool show_message(const MessageDialogRequest& request) override;
    std::vector<std::filesystem::path> choose_files(const FileDialogRequest& request) override;

  private:
    GtkWindow* parent_;
};

// The chooser for `request`, not yet shown: its action, selection, starting place and types.
// The caller owns the reference.
GtkFileChooserNative* new_file_chooser(const FileDialogRequest& request, GtkWindow* parent);

}  // namespace razuvod::app::shell
