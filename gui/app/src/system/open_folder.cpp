/*
 * Turns the folder into a file URI and has GIO launch the default handler for it, reporting either
 * step's failure as an error that names the folder.
 */
#include "system/open_folder.hpp"

#include <gio/gio.h>

#include <string>

#include <fmt/format.h>

#include "error/error.hpp"

namespace razuvod::app::system {

Result<void> open_folder(const std::filesystem::path& folder, Location where) {
    // GLib makes a URI only from an absolute path; a relative one gives null.
    gchar* uri = ::g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        return fail(Error::other(fmt::format("cannot open \"{}\"", folder.string())), where);
    }
    GError* error = nullptr;
    const gboolean opened = ::g_app_info_launch_default_for_uri(uri, nullptr, &error);
    ::g_free(uri);
    if (!opened) {
        // Formatted before the GError is cleared, as the message text belongs to it.
        std::string message = fmt::format("failed to open \"{}\": {}", folder.string(),
                                          error != nullptr ? error->message : "");
        ::g_clear_error(&error);
        return fail(Error::other(std::move(message)), where);
    }
    return {};
}

}  // namespace razuvod::app::system
