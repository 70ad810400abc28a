/*
 * Replaces files by writing a temporary sibling and renaming it over the target. ReplacementFile
 * owns the temporary from create() to commit(), and its destructor removes it if the commit never
 * succeeded. The two free functions run the whole sequence of create, write and commit;
 * rewrite_file_contents first resolves links, checks that an existing file is writable and carries
 * its mode over.
 */
#include "util/file/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "util/file/write_text_file.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

// Names already taken are skipped; this many in a row means something else is wrong.
constexpr int MAX_NAME_ATTEMPTS = 100;

// The temporary shares the target's folder because rename cannot move a file between file systems.
// The suffix is 16 hexadecimal digits, and the 17th byte of the buffer holds the terminator.
fs::path temporary_sibling(const fs::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    fs::path sibling = target;
    sibling.replace_filename("." + target.filename().string() + "." + suffix + ".tmp");
    return sibling;
}

Result<void> sync_to_disk(const fs::path& path) {
    // A read-only descriptor is enough: fsync flushes the file's data, including what was written
    // through other descriptors.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    const int synced = ::fsync(fd);
    // Saved at once, because close may overwrite errno.
    const int sync_errno = errno;
    ::close(fd);
    if (synced != 0) {
        return std::unexpected(to_error_stack(IoError::from_errno(sync_errno)));
    }
    return {};
}

// Symbolic links followed one after another; more means a loop.
constexpr int MAX_LINK_HOPS = 40;

// The file a path finally names: each link's target in turn, a relative one taken from the
// link's folder. A missing last target is the path to create.
Result<fs::path> final_target(fs::path path) {
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat status {};
        // A failed lstat also ends the walk and returns the path; the caller's own stat then tells
        // a missing file from other errors.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return path;
        }
        std::error_code error;
        fs::path link = fs::read_symlink(path, error);
        if (error) {
            return std::unexpected(to_error_stack(error));
        }
        // A link /a/x pointing to ../b/f continues at /a/../b/f.
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::unexpected(to_error_stack(IoError::from_errno(ELOOP)));
}

}  // namespace

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, Location where) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path temporary = temporary_sibling(target);
        // O_EXCL makes the check and the creation one step, so two writers cannot obtain the same
        // temporary file.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return ReplacementFile(target, std::move(temporary));
        }
        // Only a name collision is worth another attempt; other errors, such as a missing folder,
        // would recur with any name.
        if (errno != EEXIST) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
    }
    return std::unexpected(to_error_stack(IoError::from_errno(EEXIST), where));
}

// Clears the source's pending flag, so only the new owner removes the temporary file.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      pending_(std::exchange(other.pending_, false)) {}

ReplacementFile::~ReplacementFile() {
    if (pending_) {
        ::unlink(temporary_.c_str());
    }
}

Result<void> ReplacementFile::commit(Location where) {
    // The data is flushed before the rename; otherwise a crash could leave the target's name on a
    // file whose contents never reached the disk.
    RZ_TRY_AT(where, sync_to_disk(temporary_));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    // Cleared only after the rename succeeds. If the flush or the rename fails, the destructor
    // still removes the temporary file.
    pending_ = false;
    return {};
}

Result<void> replace_file_contents(const fs::path& target, std::string_view bytes, Location where) {
    ReplacementFile replacement = RZ_TRY_AT(where, ReplacementFile::create(target));
    RZ_TRY_AT(where, write_all_utf8_bom_with_os_default_sync(replacement.path(), bytes));
    return replacement.commit(where);
}

Result<void> rewrite_file_contents(const fs::path& target, std::string_view bytes,
                                   std::optional<mode_t> new_file_mode, Location where) {
    const fs::path file = RZ_TRY_AT(where, final_target(target));
    std::optional<mode_t> mode = new_file_mode;
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        // Only a check: the open neither truncates nor waits for a reader of a pipe.
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
        ::close(fd);
        // The existing file's mode takes precedence over new_file_mode. The mask keeps the
        // permission bits along with set-user-ID, set-group-ID and sticky, and drops the file
        // type.
        mode = status.st_mode & 07777;
    } else if (errno != ENOENT) {
        // A missing file is the normal first save and passes through; any other stat failure stops
        // before a temporary file exists.
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    // Uses the resolved file, not `target`, so the temporary lies beside the link's final target
    // and the rename leaves the link in place.
    ReplacementFile replacement = RZ_TRY_AT(where, ReplacementFile::create(file));
    // Set before the contents are written, so they are not exposed under wider default permissions
    // in the meantime. Unlike the mode given to open, chmod is not reduced by the umask.
    if (mode && ::chmod(replacement.path().c_str(), *mode) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    RZ_TRY_AT(where, write_all_utf8_bom_with_os_default_sync(replacement.path(), bytes));
    return replacement.commit(where);
}

}  // namespace razuvod::engine
