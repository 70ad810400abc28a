/*
 * Turns a folder path into a file URI and has GIO launch the default application for it; a GError
 * from either step becomes an I/O error.
 */
#include "transcript/history/system_folder_opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <system_error>

#include "error/error.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::app::transcript {
namespace {

// Takes ownership of `error`: the message is copied out before the free, since its text belongs to
// the GError.
Result<void> opener_failure(GError* error) {
    std::string message = error != nullptr ? error->message : "the folder could not be opened";
    if (error != nullptr) {
        g_error_free(error);
    }
    return fail(Error::io(
        std::make_shared<IoError>(std::make_error_code(std::errc::io_error), std::move(message))));
}

}  // namespace

Result<void> open_folder_with_system(const std::filesystem::path& folder) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (uri == nullptr) {
        return opener_failure(error);
    }
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    // Freed before the result is looked at, so both outcomes release the URI.
    g_free(uri);
    if (launched == FALSE) {
        return opener_failure(error);
    }
    return {};
}

}  // namespace razuvod::app::transcript
