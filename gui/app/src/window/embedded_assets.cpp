/*
 * Looks up embedded page files by exact, case-sensitive name, with null for an unknown one, and
 * derives a MIME type from the name's ending.
 */
#include "window/embedded_assets.hpp"

#include <array>
#include <utility>

namespace razuvod::app::shell {

const ort::EmbeddedFile* find_page_file(std::string_view name) {
    for (const auto& file : razuvod_app_page_files()) {
        if (file.file_name() == name)
            return &file;
    }
    return nullptr;
}

std::string_view page_mime_type(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TYPES = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
    }};
    for (const auto& [extension, type] : TYPES) {
        // Compares the whole ending, so "data.json" does not match ".js" and the order of the
        // table does not matter.
        if (name.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

}  // namespace razuvod::app::shell
