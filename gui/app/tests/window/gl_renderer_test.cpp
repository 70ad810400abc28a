#include <gtest/gtest.h>

#include "window/gl_renderer.hpp"

namespace razuvod::app::shell {
namespace {

// Mesa's software rasterisers by the names their GL_RENDERER gives; GPUs, those driven through
// LLVM among them, are not.
TEST(GlRenderer, OnlyMesasSoftwareRasterisersCountAsSoftware) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa swrast", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (ANGLE (Intel, Mesa Intel(R) Xe Graphics (TGL GT2), OpenGL 4.6))", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases)
        EXPECT_EQ(is_software_rasteriser(renderer), software) << renderer;
}

}  // namespace
}  // namespace razuvod::app::shell
