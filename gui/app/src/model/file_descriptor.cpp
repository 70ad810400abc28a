/*
 * Writes a whole buffer to a descriptor, calling write again after a signal or a partial write
 * until nothing is left.
 */
#include "model/file_descriptor.hpp"

#include <cerrno>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::app::model {

Result<void> write_all(const FileDescriptor& file, std::string_view bytes, Location where) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
        // After a partial write of 4096 out of 10000 bytes, the next call starts at byte 4096.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace razuvod::app::model
