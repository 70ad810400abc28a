#include "ort/data_directory.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace razuvod::ort {

namespace {

// Stands in for the application identifier until the application sets the data directory.
constexpr std::string_view DEFAULT_APP_IDENTIFIER = "razuvod";

std::optional<std::filesystem::path> default_data_directory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg) / DEFAULT_APP_IDENTIFIER;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "share" / DEFAULT_APP_IDENTIFIER;
    }
    return std::nullopt;
}

struct Setting {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;
};

Setting& setting() {
    static Setting SETTING;
    return SETTING;
}

}  // namespace

std::optional<std::filesystem::path> data_directory() {
    Setting& current = setting();
    {
        std::lock_guard lock(current.mutex);
        if (current.folder) {
            return current.folder;
        }
    }
    return default_data_directory();
}

void set_data_directory(std::filesystem::path folder) {
    Setting& current = setting();
    std::lock_guard lock(current.mutex);
    current.folder = std::move(folder);
}

}  // namespace razuvod::ort
