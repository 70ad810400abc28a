#include "setup/window_fit.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace razuvod::app {
namespace {

struct FitCase {
    WindowSize window;
    WindowSize monitor;
    std::optional<WindowSize> fitted;
};

TEST(WindowFit, ChangesOnlyWindowsLargerThanTheirMonitor) {
    const FitCase cases[] = {
        // Too wide: 90 % of the monitor's width, the height stays below 90 % of it.
        {{3000, 1000}, {2560, 1440}, WindowSize{2304, 1000}},
        // Too tall: 80 % of the monitor's height, the width stays.
        {{1000, 1500}, {2560, 1440}, WindowSize{1000, 1152}},
        // Fits, although taller than 90 % of the monitor.
        {{1000, 1400}, {2560, 1500}, std::nullopt},
        // Too wide and taller than 90 %: both change.
        {{3000, 1400}, {2560, 1500}, WindowSize{2304, 1200}},
        // Exactly the monitor's size fits.
        {{2560, 1440}, {2560, 1440}, std::nullopt},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_window_to_monitor(c.window, c.monitor), c.fitted)
            << c.window.width << "x" << c.window.height;
    }
}

TEST(WindowFit, ComparesPhysicalPixelsAndResizesInLogicalOnes) {
    // 1500 × 500 logical pixels at scale 2 are 3000 × 1000 physical ones on a 2560 × 1440
    // monitor: 2304 × 1000 physical, 1152 × 500 logical.
    EXPECT_EQ(fit_window_in_logical_pixels({1500, 500}, {1280, 720}, 2), (WindowSize{1152, 500}));
    EXPECT_EQ(fit_window_in_logical_pixels({1200, 700}, {1280, 720}, 2), std::nullopt);
}

}  // namespace
}  // namespace razuvod::app
