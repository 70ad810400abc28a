/*
 * Learns the name of the GL renderer through a child process, so the driver is loaded there. The
 * probe's constructor starts the same executable again with a marker variable set and its standard
 * output on a pipe; gl_renderer_probe_requested() recognises that variable, and
 * print_gl_renderer() writes the name as one line. renderer() waits for the line up to a deadline
 * and then ends the child, so it can give an answer once. is_software_rasteriser() judges the
 * name.
 */
#include "window/gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace razuvod::app::shell {
namespace {

constexpr unsigned GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER, without the GL headers
constexpr std::size_t RENDERER_LIMIT = 512;

using GetString = const unsigned char* (*)(unsigned);

// Compares whole space-separated names, because a plain substring search would also accept a
// longer name that contains the wanted one. A null list counts as empty.
bool has_extension(const char* list, std::string_view name) {
    std::string_view rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (rest.substr(0, end) == name)
            return true;
        // The last name has no space after it, so the step is capped at what is left. For "A B"
        // the first round removes 2 characters and the second 1, which ends the loop.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

// The surfaceless platform where EGL offers it (it picks a render node, else Mesa's software
// rasteriser), else the default display.
EGLDisplay open_display() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // A non-null address does not prove support, as EGL may return one for a function it lacks, so
    // the extension list is asked too.
    if (platform_display != nullptr && has_extension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display =
            platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY)
            return display;
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

bool gl_renderer_probe_requested() {
    // getenv needs a terminated string, which a string view does not promise, hence the copy.
    const char* value = std::getenv(std::string(GL_RENDERER_PROBE_VARIABLE).c_str());
    return value != nullptr && std::string_view(value) == "1";
}

// Returns 0 after printing the name and 1 if a step fails. The steps build on each other:
// glGetString answers only once a context is current on this thread, and here that is done without
// a surface.
int print_gl_renderer() {
    EGLDisplay display = open_display();
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) == EGL_FALSE ||
        eglBindAPI(EGL_OPENGL_ES_API) == EGL_FALSE)
        return 1;
    // Any config the platform has: the surfaceless one has no window surfaces, the default.
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglChooseConfig(display, config_attributes, &config, 1, &configs) == EGL_FALSE ||
        configs < 1)
        return 1;
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT ||
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE)
        return 1;
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* renderer = get_string != nullptr ? get_string(GL_RENDERER_NAME) : nullptr;
    if (renderer == nullptr)
        return 1;
    std::printf("%s\n", reinterpret_cast<const char*>(renderer));
    // Output to a pipe is buffered in full, so without the flush the line would not reach the
    // waiting parent until exit.
    std::fflush(stdout);
    return 0;
}

bool is_software_rasteriser(std::string_view renderer) {
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (renderer.find(name) != std::string_view::npos)
            return true;
    }
    return false;
}

GlRendererProbe::GlRendererProbe() {
    int pipe_ends[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the copy made on
    // descriptor 1 below does not inherit the flag.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited marker is dropped, so the value appended below is the one the child finds.
        if (!std::string_view(*entry).starts_with(GL_RENDERER_PROBE_VARIABLE))
            variables.emplace_back(*entry);
    }
    variables.push_back(std::string(GL_RENDERER_PROBE_VARIABLE) + "=1");
    // Pointers are taken only when the list of strings is complete, since growing it could move
    // their characters.
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    // The driver's own complaints are not the application's.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Actions run in the order they were added, so this comes last: the pipe must be on descriptor
    // 1 before everything from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char name[] = "razuvod-gl-probe";
    char* argv[] = {name, nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, env.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // The parent's write end is closed by now, so the child's exit shows up as end of file in
    // renderer().
    if (pid_ < 0) {
        ::close(pipe_ends[0]);
        return;
    }
    output_ = pipe_ends[0];
}

GlRendererProbe::~GlRendererProbe() {
    end_child();
}

// Resets both fields, so the destructor finds nothing to do after renderer() has called this.
void GlRendererProbe::end_child() {
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
    if (pid_ > 0) {
        // Its answer, if any, is read: what it still does on its way out is of no use.
        ::kill(pid_, SIGKILL);
        // Waiting reaps the killed child, which would otherwise remain as a zombie; an interrupted
        // wait is repeated.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

std::optional<std::string> GlRendererProbe::renderer(std::chrono::milliseconds wait) {
    // A fixed deadline, so partial reads and interrupted calls do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string text;
    while (output_ >= 0 && text.find('\n') == std::string::npos && text.size() < RENDERER_LIMIT) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
        // Clamped at 0 because a negative timeout makes poll wait without end; with 0 it still
        // picks up data that is already there.
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[RENDERER_LIMIT];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The limit is tested before a read, so the text can pass it: 511 bytes held plus 512 read
        // give 1023.
        text.append(buffer, static_cast<std::size_t>(got));
    }
    end_child();
    const std::size_t line_end = text.find('\n');
    // Without a newline the name may be cut short, so it is not reported; an empty line counts as
    // no answer too.
    if (line_end == std::string::npos || line_end == 0)
        return std::nullopt;
    return text.substr(0, line_end);
}

}  // namespace razuvod::app::shell
