/*
 * Builds a native file chooser from a request without showing it and reads back its type list,
 * probing each filter with sample names. The probe calls GTK's own matching, so the test covers
 * what a filter lets through, not just its label. GTK must be initialised before a chooser is
 * built.
 */
#include "window/gtk_dialog_provider.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace razuvod::app::shell {
namespace {

struct ChooserFilter {
    std::string name;
    std::vector<std::string> shown = {};  // of the sample names, those the filter shows

    bool operator==(const ChooserFilter&) const = default;
};

// The chooser's type list, each entry with the sample file names it lets through.
std::vector<ChooserFilter> chooser_filters(const FileDialogRequest& request) {
    GtkFileChooserNative* chooser = new_file_chooser(request, nullptr);
    std::vector<ChooserFilter> seen;
    // GTK returns a new list whose filters still belong to the chooser: the list is freed here,
    // the filters are not, and names are copied out before the chooser is released.
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    for (GSList* item = filters; item != nullptr; item = item->next) {
        auto* filter = GTK_FILE_FILTER(item->data);
        ChooserFilter entry{.name = gtk_file_filter_get_name(filter)};
        for (const char* sample : {"talk.wav", "talk.m4a", "notes.txt", "README"}) {
            GtkFileFilterInfo info{};
            // The filter reads just the fields flagged here, so the flag must match the member
            // filled in.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = sample;
            if (gtk_file_filter_filter(filter, &info))
                entry.shown.emplace_back(sample);
        }
        seen.push_back(std::move(entry));
    }
    g_slist_free(filters);
    g_object_unref(chooser);
    return seen;
}

TEST(GtkFileChooser, ShowsThePagesTypesExceptForFolders) {
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    const std::vector<FileFilter> filters = {{"Audio", {"wav", "m4a"}}, {"All", {"*"}}};
    const std::vector<ChooserFilter> shown = {
        {"Audio", {"talk.wav", "talk.m4a"}},
        {"All", {"talk.wav", "talk.m4a", "notes.txt", "README"}},
    };
    EXPECT_EQ(chooser_filters({.filters = filters}), shown);
    EXPECT_EQ(chooser_filters({.mode = FileDialogRequest::Mode::Save, .filters = filters}), shown);
    // A folder request drops the types even when the page supplies them.
    EXPECT_TRUE(chooser_filters({.directory = true, .filters = filters}).empty());
    EXPECT_TRUE(chooser_filters({}).empty());
}

}  // namespace
}  // namespace razuvod::app::shell
