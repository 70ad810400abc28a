#pragma once

#include <cstdint>
#include <optional>

namespace razuvod::app {

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const WindowSize&) const = default;
};

// The size a window gets on its monitor, both in physical pixels; none when it fits. Only a
// window wider or taller than the monitor changes: its width becomes 90 % of the monitor's
// when it is wider than the monitor, its height 80 % of the monitor's when it is taller than
// 90 % of it. Computed in single precision and truncated.
std::optional<WindowSize> fit_window_to_monitor(WindowSize window, WindowSize monitor);

// The same for sizes in logical pixels on a monitor of `scale_factor` physical pixels per
// logical one: compared and fitted in physical pixels, answered in logical ones (truncated).
std::optional<WindowSize> fit_window_in_logical_pixels(WindowSize window, WindowSize monitor,
                                                       int scale_factor);

}  // namespace razuvod::app
