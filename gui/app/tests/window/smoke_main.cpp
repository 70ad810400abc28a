// The application with the smoke test's page and a few back-end hooks the page drives: the
// dialogs are scripted; the page's first cancel event is answered with an event carrying asset
// paths and the exit status of a second launch; its second one chooses the quit item. From
// the first cancel on, no single allocation may take half the large asset's size, so that asset
// loads only when it is served in pieces, never copied whole into memory.

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "env/data_dir.hpp"
#include "json/tree.hpp"
#include "window/run.hpp"
#include "window/window_shell.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using razuvod::app::shell::WindowShell;

// A 1×1 PNG.
constexpr unsigned char PIXEL[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A 5×3 JPEG split after its JFIF segment: the large asset puts its comments between the parts.
constexpr unsigned char JPEG_START[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46,
    0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
};
constexpr unsigned char JPEG_REST[] = {
    0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x3e, 0x3e, 0x49, 0x3e, 0x49, 0x55, 0x55, 0x55, 0x55, 0x55,
    0x55, 0x64, 0x5d, 0x64, 0x68, 0x68, 0x68, 0x64, 0x64, 0x64, 0x64, 0x68, 0x68, 0x68, 0x70, 0x70,
    0x70, 0x83, 0x83, 0x83, 0x70, 0x70, 0x70, 0x68, 0x68, 0x70, 0x70, 0x7c, 0x7c, 0x83, 0x83, 0x8f,
    0x93, 0x8f, 0x87, 0x87, 0x83, 0x87, 0x93, 0x93, 0x9b, 0x9b, 0x9b, 0xba, 0xba, 0xb2, 0xb2, 0xd9,
    0xd9, 0xe0, 0xff, 0xff, 0xff, 0xff, 0xc4, 0x00, 0x4d, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x07,
    0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x03, 0x00, 0x05, 0x03, 0x01, 0x12,
    0x00, 0x02, 0x12, 0x00, 0x03, 0x12, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11,
    0x03, 0x11, 0x00, 0x3f, 0x00, 0x8b, 0x12, 0x83, 0x7f, 0x1f, 0xff, 0xd9,
};

// Comment segments of the largest size, with zeros for text.
constexpr std::size_t COMMENTS = 2560;
constexpr std::size_t COMMENT_BYTES = 2 + 65535;
constexpr std::size_t LARGE_ASSET_BYTES =
    sizeof(JPEG_START) + COMMENTS * COMMENT_BYTES + sizeof(JPEG_REST);

// Allocations of this size or more fail once the page may ask for the large asset. A whole copy
// of the file needs one; WebKit reads the served stream ahead of a slow page in 8 KiB pieces,
// which on two cores can add up to most of the file, so the total cannot be bounded.
constexpr std::size_t LARGEST_ALLOCATION = LARGE_ASSET_BYTES / 2;
std::atomic<std::size_t> allocation_limit{SIZE_MAX};

// A JPEG of LARGE_ASSET_BYTES whose size (5×3) is read only after every comment before it: a
// missing, repeated or reordered piece makes it unreadable. The zeros stay holes on the disk.
void write_large_jpeg(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(JPEG_START, 1, sizeof(JPEG_START), file);
    for (std::size_t index = 0; index < COMMENTS; ++index) {
        const unsigned char marker[] = {0xff, 0xfe, 0xff, 0xff};
        std::fseek(file, static_cast<long>(sizeof(JPEG_START) + index * COMMENT_BYTES), SEEK_SET);
        std::fwrite(marker, 1, sizeof(marker), file);
    }
    std::fseek(file, static_cast<long>(LARGE_ASSET_BYTES - sizeof(JPEG_REST)), SEEK_SET);
    std::fwrite(JPEG_REST, 1, sizeof(JPEG_REST), file);
    std::fclose(file);
}

void write_pixel(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(PIXEL), sizeof(PIXEL));
}

// Launches this program again and waits for it: the status it exits with.
int second_launch() {
    char name[] = "razuvod";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// The program's allocation functions: glibc's, refusing any one block of allocation_limit bytes or
// more. Blocks still go back through glibc's free. Under AddressSanitizer or ThreadSanitizer the
// sanitizer's allocator serves every block and nothing is refused.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

bool refuse_allocation(std::size_t size) {
    if (size < allocation_limit.load(std::memory_order_relaxed))
        return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) noexcept {
    return refuse_allocation(size) ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (!__builtin_mul_overflow(count, size, &total) && refuse_allocation(total))
        return nullptr;
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
    return refuse_allocation(size) ? nullptr : __libc_realloc(block, size);
}
}
#endif

int main() {
    return razuvod::app::shell::run([](WindowShell& shell) {
        const fs::path data = **razuvod::env::branch_data_dir();
        write_pixel(data / "rag_chat" / "images" / "inside.png");
        write_pixel(data / "rag_chat" / "images2" / "beside.png");
        write_large_jpeg(data / "rag_chat" / "images" / "large.jpg");
        auto dialogs = std::make_unique<razuvod::app::shell::ScriptedDialogProvider>();
        dialogs->file_answers.push_back({"/chosen/file.txt"});
        shell.set_dialog_provider(std::move(dialogs));
        auto calls = std::make_shared<int>(0);
        shell.host().event_sink().listen_cancel_download([&shell, calls, data] {
            if (++*calls == 1) {
                razuvod::json::Tree payload = {
                    {"inside", (data / "rag_chat" / "images" / "inside.png").string()},
                    {"outside", (data / "rag_chat" / "images2" / "beside.png").string()},
                    {"large", (data / "rag_chat" / "images" / "large.jpg").string()},
                    {"secondLaunch", second_launch()}};
                allocation_limit = LARGEST_ALLOCATION;
                // Emitted from another thread, as the engine's emitters do.
                std::thread([&shell, text = payload.dump()] {
                    (void)shell.host().event_sink().emit("smoke-event", text);
                }).join();
            } else {
                g_idle_add(
                    [](gpointer target) {
                        static_cast<WindowShell*>(target)->custom_quit();
                        return G_SOURCE_REMOVE;
                    },
                    &shell);
            }
        });
    });
}
