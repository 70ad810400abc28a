/*
 * Decides whether a window must shrink to suit its monitor, and to what size. Logical sizes are
 * scaled up to physical pixels, put through the same rule and divided back.
 */
#include "setup/window_fit.hpp"

namespace razuvod::app {
namespace {

std::uint32_t scaled(float factor, std::uint32_t pixels) {
    return static_cast<std::uint32_t>(factor * static_cast<float>(pixels));
}

}  // namespace

std::optional<WindowSize> fit_window_to_monitor(WindowSize window, WindowSize monitor) {
    if (window.width <= monitor.width && window.height <= monitor.height) {
        return std::nullopt;
    }
    // A 2000x1000 window on a 1920x1080 monitor becomes 1728 wide (0.9 * 1920) and, since 1000
    // exceeds 972, 864 high (0.8 * 1080).
    return WindowSize{
        .width = window.width > monitor.width ? scaled(0.9f, monitor.width) : window.width,
        .height = 0.9f * static_cast<float>(monitor.height) < static_cast<float>(window.height)
                      ? scaled(0.8f, monitor.height)
                      : window.height};
}

std::optional<WindowSize> fit_window_in_logical_pixels(WindowSize window, WindowSize monitor,
                                                       int scale_factor) {
    // A zero or negative factor counts as 1, which also keeps the divisions below defined.
    const auto scale = static_cast<std::uint32_t>(scale_factor > 0 ? scale_factor : 1);
    auto fitted = fit_window_to_monitor({window.width * scale, window.height * scale},
                                        {monitor.width * scale, monitor.height * scale});
    if (!fitted) {
        return std::nullopt;
    }
    return WindowSize{fitted->width / scale, fitted->height / scale};
}

}  // namespace razuvod::app
