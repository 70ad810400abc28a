/*
 * Finds a model's bytes by name, first among the files built into the program, then on disk below
 * the data directory. embedded_model passes the process's own table and directory to find_model,
 * which does the work. A built-in hit is a view without a copy, while a file on disk is read whole
 * into memory the result owns. Failures travel as errno values until not_found turns them into one
 * message.
 */
#include "ort/embedded_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "ort/data_directory.hpp"

namespace razuvod::ort {

namespace {

constexpr const char* EMBEDDED_MODEL_LOG_TARGET = "razuvod_ort::embedded_model";

// Closes the descriptor when the read is done.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        // A failed open leaves a negative number, which is no descriptor to close.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The whole file, or the errno of the failing step.
std::expected<std::vector<std::byte>, int> read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        // The error number is copied into the result before the guard's close can overwrite it.
        return std::unexpected(errno);
    }
    // Opening a directory for reading succeeds, so the kind is checked here, before the size is
    // taken as a length.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    std::vector<std::byte> contents(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // One read may return fewer bytes than asked, so each round continues at the count reached.
    while (done < contents.size()) {
        const ssize_t got = ::read(file.get(), contents.data() + done, contents.size() - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (got == 0) {
            break;  // the file shrank while it was read
        }
        done += static_cast<std::size_t>(got);
    }
    // Cuts the zero-filled tail when the file shrank: 60 bytes read of an expected 100 leave 60.
    contents.resize(done);
    return contents;
}

ErrorStack not_found(std::string_view file_name, std::string_view searched, int error_number,
                     Location where) {
    // The new error keeps the code of the cause, so callers can still tell a missing file from a
    // refused one.
    const IoError cause = IoError::from_errno(error_number);
    std::string message = "Model file \"" + std::string(file_name) +
                          "\" is not built into this program and cannot be read from " +
                          std::string(searched) + ": " + cause.to_string();
    return ErrorStack::create(IoError(cause.code(), std::move(message)), where);
}

}  // namespace

ModelBytes ModelBytes::read(std::vector<std::byte> contents) {
    // The view is taken before the move. Moving a vector hands over its buffer, so the span still
    // points at the bytes the result then owns.
    const std::span<const std::byte> view(contents);
    return ModelBytes(view, std::move(contents));
}

Result<ModelBytes> find_model(std::span<const EmbeddedFile> built_in, std::string_view file_name,
                              const std::optional<std::filesystem::path>& data_directory,
                              Location where) {
    for (const EmbeddedFile& file : built_in) {
        if (file.file_name() == file_name) {
            return ModelBytes::built_in(file.bytes());
        }
    }
    if (!data_directory) {
        return std::unexpected(
            not_found(file_name, "the data directory (neither $XDG_DATA_HOME nor $HOME is set)",
                      ENOENT, where));
    }
    const std::filesystem::path path = *data_directory / "resources" / "embedded" / file_name;
    std::expected<std::vector<std::byte>, int> contents = read_file(path);
    if (!contents) {
        return std::unexpected(not_found(file_name, path.native(), contents.error(), where));
    }
    RZ_DEBUG(EMBEDDED_MODEL_LOG_TARGET, "Read model file {} ({} bytes)", path.native(),
             contents->size());
    return ModelBytes::read(*std::move(contents));
}

Result<ModelBytes> embedded_model(std::string_view file_name, Location where) {
    return find_model(razuvod_ort_built_in_files(), file_name, data_directory(), where);
}

}  // namespace razuvod::ort
