/*
 * Decides whether a directory may be treated as the output of a given session, which callers
 * establish before they delete or register it. The path itself is checked first, then the marker
 * file in it is read with tight limits and compared with the session id, and last the tree below
 * is searched for markers of other sessions. Nothing here changes the file system. Plain I/O
 * errors are passed on, while an unreadable marker is wrapped in the unverified error so that its
 * cause stays visible.
 */
#include "services/transcript_manager/session_output_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

// A session id is far shorter; the bound keeps a large file from being read whole.
constexpr std::size_t MAX_MARKER_BYTES = 4096;

ErrorStack io_failure(std::error_code code, Location where) {
    return to_error_stack(IoError(code), where);
}

// The result is a view into `text`, so it must not outlive it. For " ab\n" the first kept index is
// 1 and the last is 2, which gives a length of 2; text of white space alone gives an empty view.
std::string_view trimmed_marker(std::string_view text) {
    const std::size_t first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

// The marker's bytes. The open follows no symbolic link and does not wait for a FIFO's writer;
// only a regular file is read, and one over MAX_MARKER_BYTES is no marker of ours.
Result<std::string> read_marker_file(const fs::path& path,
                                     Location where = std::source_location::current()) {
    const FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.is_open()) {
        return std::unexpected(io_failure({errno, std::generic_category()}, where));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(io_failure({errno, std::generic_category()}, where));
    }
    // fstat asks about the open descriptor, not the path, so the answer holds for the very file
    // read below even if the path is replaced meanwhile.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::invalid_argument),
                                   "the session marker is not a regular file"),
                           where));
    }
    // One byte more than allowed tells a file at the limit from a longer one.
    std::string content(MAX_MARKER_BYTES + 1, '\0');
    std::size_t filled = 0;
    // read may deliver fewer bytes than asked for, so the loop goes on until the end of the file
    // or a full buffer. A call interrupted by a signal is simply repeated.
    while (filled < content.size()) {
        const ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::unexpected(io_failure({errno, std::generic_category()}, where));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    // A file of 4096 bytes passes; a longer one fills all 4097 bytes of the buffer and is refused.
    if (filled > MAX_MARKER_BYTES) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::file_too_large),
                                   "the session marker is larger than 4 KiB"),
                           where));
    }
    // Cuts off the zero bytes that the buffer was filled with beyond the content.
    content.resize(filled);
    return content;
}

// Fails with Mismatch when a marker below `dir` names another session; a nested marker that
// cannot be read refuses as well.
Result<void> verify_no_foreign_marker(const fs::path& dir, std::string_view session_id,
                                      Location where) {
    std::error_code error;
    fs::recursive_directory_iterator walk(dir, error);
    if (error) {
        return std::unexpected(io_failure(error, where));
    }
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) {
            return std::unexpected(io_failure(error, where));
        }
        // Entries at depth 0 lie directly in `dir`, whose own marker the caller has already
        // compared. The first marker looked at here is one like "dir/sub/.razuvod-session-id".
        if (walk.depth() == 0 || walk->path().filename() != SESSION_ID_MARKER_FILE_NAME) {
            continue;
        }
        Result<std::string> marker = read_session_marker(walk->path().parent_path(), where);
        if (!marker) {
            return std::unexpected(
                std::move(marker.error())
                    .add_error(EngineError::session_output_directory_unverified(), where));
        }
        // A nested marker that names the same session is accepted.
        if (*marker != session_id) {
            return std::unexpected(
                to_error_stack(EngineError::session_output_directory_mismatch(), where));
        }
    }
    // A failed increment turns the iterator into the end iterator and so ends the loop; the error
    // has to be looked for here as well, or a partial walk would pass as complete.
    if (error) {
        return std::unexpected(io_failure(error, where));
    }
    return {};
}

}  // namespace

ErrorStack output_directory_unverified(Location where) {
    return to_error_stack(EngineError::session_output_directory_unverified(), where);
}

Result<void> verify_deletable_output_path(const fs::path& path, Location where) {
    std::error_code error;
    // The error of is_directory is not reported separately: a path that is missing or cannot be
    // examined gives false and ends as unverified.
    if (!path.is_absolute() || !fs::is_directory(path, error) || !path.has_relative_path()) {
        return std::unexpected(output_directory_unverified(where));
    }
    // is_directory above follows a symbolic link, so the path's own type needs a separate query.
    const fs::file_status own = fs::symlink_status(path, error);
    if (error) {
        return std::unexpected(io_failure(error, where));
    }
    // Resolving the path reveals a root in disguise: "/tmp/.." has a relative part, but its
    // canonical form is "/".
    const fs::path canonical = fs::canonical(path, error);
    if (error) {
        return std::unexpected(io_failure(error, where));
    }
    if (fs::is_symlink(own) || !canonical.has_relative_path()) {
        return std::unexpected(output_directory_unverified(where));
    }
    return {};
}

Result<std::string> read_session_marker(const fs::path& dir, Location where) {
    const std::string content =
        RZ_TRY_AT(where, read_marker_file(dir / SESSION_ID_MARKER_FILE_NAME));
    if (!utf8::is_valid(content)) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                                   "stream did not contain valid UTF-8"),
                           where));
    }
    // The trimmed view points into the local `content`, so it is copied before that goes away.
    return std::string(trimmed_marker(content));
}

Result<void> verify_session_output_dir(const fs::path& dir, std::string_view session_id,
                                       Location where) {
    RZ_TRY_AT(where, verify_deletable_output_path(dir));
    // The result is kept instead of being returned on failure, so that the unverified error can be
    // added on top of the read error.
    Result<std::string> marker = read_session_marker(dir, where);
    if (!marker) {
        return std::unexpected(
            std::move(marker.error())
                .add_error(EngineError::session_output_directory_unverified(), where));
    }
    if (*marker != session_id) {
        return std::unexpected(
            to_error_stack(EngineError::session_output_directory_mismatch(), where));
    }
    return verify_no_foreign_marker(dir, session_id, where);
}

}  // namespace razuvod::engine
