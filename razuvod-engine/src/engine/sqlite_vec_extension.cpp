/*
 * Loads a shared library from a path fixed at build time, looks up its entry point and hands that
 * to SQLite. A step that fails logs a warning and ends the work, so callers get no error back.
 */
#include "engine/sqlite_vec_extension.hpp"

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstring>
#include <string_view>

#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view SQLITE_VEC_LOG_TARGET = "razuvod_engine";

constexpr const char* SQLITE_VEC_PATH = RAZUVOD_SQLITE_VEC_PATH;
constexpr const char* SQLITE_VEC_ENTRY_POINT = "sqlite3_vec_init";

// dlerror() clears the message it returns, so call this once per failure.
std::string_view loader_error() {
    const char* error = dlerror();
    return error != nullptr ? std::string_view(error) : std::string_view("unknown error");
}

}  // namespace

void register_sqlite_vec() {
    void* library = dlopen(SQLITE_VEC_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        RZ_WARN(SQLITE_VEC_LOG_TARGET, "Failed to load sqlite-vec from {}: {}", SQLITE_VEC_PATH,
                loader_error());
        return;
    }
    void* symbol = dlsym(library, SQLITE_VEC_ENTRY_POINT);
    if (symbol == nullptr) {
        RZ_WARN(SQLITE_VEC_LOG_TARGET, "Failed to find {} in {}: {}", SQLITE_VEC_ENTRY_POINT,
                SQLITE_VEC_PATH, loader_error());
        // Nothing has been registered yet, so unloading is possible here; after registration
        // SQLite needs the code to stay mapped.
        dlclose(library);
        return;
    }
    void (*entry_point)() = nullptr;
    static_assert(sizeof(entry_point) == sizeof(symbol));
    // Copying the bytes avoids a cast from an object pointer to a function pointer.
    std::memcpy(&entry_point, &symbol, sizeof(symbol));
    if (const int rc = sqlite3_auto_extension(entry_point); rc != SQLITE_OK) {
        RZ_WARN(SQLITE_VEC_LOG_TARGET, "Failed to register sqlite-vec: {}", sqlite3_errstr(rc));
    }
}

}  // namespace razuvod::engine
