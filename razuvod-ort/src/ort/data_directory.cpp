/*
 * Keeps one process-wide override behind a mutex; look-ups return a copy of it, or ask the
 * environment afresh, outside the lock, while none is set.
 */
#include "ort/data_directory.hpp"

#include <mutex>
#include <utility>

#include "env/data_dir.hpp"

namespace razuvod::ort {

namespace {

struct Setting {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;
};

// Built on first use, so it is ready even during static initialisation.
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
    return env::app_data_dir();
}

void set_data_directory(std::filesystem::path folder) {
    Setting& current = setting();
    std::lock_guard lock(current.mutex);
    current.folder = std::move(folder);
}

}  // namespace razuvod::ort
