/*
 * Creates or truncates a file, writes every byte to its descriptor and closes it, with one routine
 * behind both the blocking and the background entry point. The synchronous call runs that routine
 * on the caller's thread. The other hands it to the blocking pool, and the returned handle's wait
 * joins the task and passes on its result with the waiting caller's location.
 */
#include "file/write_text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"
#include "runtime/blocking.hpp"

namespace razuvod {
namespace {

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    RZ_TRY(write_all(file, bytes));
    // Writes go straight to the descriptor, so nothing is buffered here: closing is the flush.
    if (!file.close()) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    return {};
}

}  // namespace

Result<void> write_all_utf8_bom_with_os_default_sync(const std::filesystem::path& path,
                                                     std::string_view bytes, Location where) {
    return add_caller(write_whole_file(path, bytes), where);
}

PendingFileWrite write_all_utf8_bom_with_os_default(std::filesystem::path path, std::string text) {
    return PendingFileWrite(
        rt::spawn_blocking([path = std::move(path), text = std::move(text)]() -> Result<void> {
            return write_whole_file(path, text);
        }));
}

Result<void> PendingFileWrite::wait(Location where) {
    auto joined = handle_.join();
    // Two layers can fail: here the task itself gave no result, while a failed open, write or
    // close arrives inside the joined value below.
    if (!joined) {
        return std::unexpected(to_error_stack(
            IoError(std::make_error_code(std::errc::io_error), "background task failed"), where));
    }
    return add_caller(std::move(*joined), where);
}

}  // namespace razuvod
