#pragma once

// What draws GL for the page's process on this machine, asked once at start of a child of this
// program: a driver that hangs or crashes while it starts costs the child, never the window.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace razuvod::app::shell {

// Set in the child's environment: the program prints the renderer and ends.
inline constexpr std::string_view GL_RENDERER_PROBE_VARIABLE = "RAZUVOD_GL_RENDERER_PROBE";

bool gl_renderer_probe_requested();

// The child's work: prints GL_RENDERER of an OpenGL ES context made on EGL's surfaceless
// platform, as the page's process makes its own, and answers 0; 1 with nothing printed when no
// context can be made.
int print_gl_renderer();

// Mesa's software rasterisers: llvmpipe, softpipe and the classic swrast ("Software
// Rasterizer").
bool is_software_rasteriser(std::string_view renderer);

// The child, started at construction; its answer is read once the window's set-up is done.
class GlRendererProbe {
  public:
    GlRendererProbe();
    GlRendererProbe(const GlRendererProbe&) = delete;
    GlRendererProbe& operator=(const GlRendererProbe&) = delete;
    // Ends and reaps the child if it is still there.
    ~GlRendererProbe();

    // The renderer's name; nothing when the child could not start, failed, or said nothing
    // within `wait`.
    std::optional<std::string> renderer(std::chrono::milliseconds wait);

  private:
    void end_child();

    pid_t pid_ = -1;
    int output_ = -1;
};

}  // namespace razuvod::app::shell
