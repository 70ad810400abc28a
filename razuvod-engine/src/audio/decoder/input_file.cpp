/*
 * Opens a file for binary reading, returning an owning handle or the error taken from errno.
 */
#include "audio/decoder/input_file.hpp"

#include <cerrno>

#include "foreign/io_error.hpp"

namespace razuvod::engine {

Result<InputFile> open_input_file(const std::filesystem::path& path) {
    InputFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return fail(IoError::from_errno(errno));
    return file;
}

}  // namespace razuvod::engine
