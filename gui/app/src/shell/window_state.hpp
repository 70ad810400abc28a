#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "error_stack/result.hpp"

namespace razuvod::app::shell {

// The file in the data folder that keeps every window's state across launches.
inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

// The six kinds of state kept for a window: size, position, maximized, visible, decorations
// and full screen.
struct WindowState {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

// Window states by window label.
using WindowStates = std::map<std::string, WindowState>;

// The states in `file`. A missing, unreadable or malformed file gives no states, so every
// window starts with its defaults; a window whose entry is malformed is left out alone.
WindowStates load_window_states(const std::filesystem::path& file);

// Writes the states to a temporary file beside `file` and renames it over `file`, so a failed
// write leaves the previous states whole.
Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states,
                                Location where = std::source_location::current());

}  // namespace razuvod::app::shell
