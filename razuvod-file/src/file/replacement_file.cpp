/*
 * Replaces files by way of a temporary sibling that is renamed over the target. The create
 * functions differ only in mode and in how they treat links, and share create_with_mode, which
 * settles the destination, checks the old file and makes the empty sibling. A writer then fills
 * path(), and commit() flushes and renames. Until that succeeds the object owns the temporary file
 * and its destructor deletes it, which is how the helpers at the end clean up after a failed
 * write.
 */
#include "file/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "error_stack/intake.hpp"
#include "file/write_text_file.hpp"
#include "foreign/io_error.hpp"

namespace razuvod {
namespace {

namespace fs = std::filesystem;

// Names already taken are skipped; this many in a row means something else is wrong.
constexpr int MAX_NAME_ATTEMPTS = 100;

// Stays in the target's folder, because rename works only within one file system. For "notes.txt"
// the name is ".notes.txt.", 16 hex digits and ".tmp".
fs::path temporary_sibling(const fs::path& target) {
    // One generator per thread, so no lock is needed.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // 16 hex digits and the terminating zero.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    fs::path sibling = target;
    sibling.replace_filename("." + target.filename().string() + "." + suffix + ".tmp");
    return sibling;
}

// Opens the file anew by its path, since whoever wrote it had a descriptor of their own.
Result<void> sync_to_disk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    const int synced = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int sync_errno = errno;
    ::close(fd);
    if (synced != 0) {
        return std::unexpected(to_error_stack(IoError::from_errno(sync_errno)));
    }
    return {};
}

// The file a new version replaces: the one a symbolic link names (the link itself stays), else
// the path itself.
Result<fs::path> replaced_file(const fs::path& target) {
    std::error_code error;
    // Also false when the path cannot be examined or does not exist; such a path is returned as it
    // is, and the following steps meet the problem.
    if (!fs::is_symlink(target, error)) {
        return target;
    }
    fs::path resolved = fs::weakly_canonical(target, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error)));
    }
    return resolved;
}

// The permission bits of the existing file, none when there is none. A file that cannot be
// opened for writing is refused, so it is never replaced behind its back. With `no_follow`, a
// link, FIFO or device there is not opened and carries no mode.
Result<std::optional<mode_t>> writable_file_mode(const fs::path& file, bool no_follow) {
    if (no_follow) {
        struct stat status {};
        // lstat looks at the link itself and opens nothing, so a FIFO or device is recognised
        // without touching it.
        if (::lstat(file.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return std::nullopt;
            }
            return std::unexpected(to_error_stack(IoError::last_os_error()));
        }
        // Folders pass on purpose: the open below then fails with EISDIR, which refuses them. For
        // the other kinds the caller falls back to its default mode.
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
            return std::nullopt;
        }
    }
    // Only tests for write permission; without O_TRUNC the old content stays. O_NONBLOCK keeps a
    // FIFO from blocking the call, and O_NOFOLLOW covers a link put there after the lstat.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                            (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    struct stat status {};
    const int got = ::fstat(fd, &status);
    const int stat_errno = errno;
    ::close(fd);
    if (got != 0) {
        return std::unexpected(to_error_stack(IoError::from_errno(stat_errno)));
    }
    // Drops the file type but keeps setuid, setgid and sticky with the permissions: 0100644
    // becomes 0644.
    return status.st_mode & 07777;
}

}  // namespace

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, Location where) {
    return create_with_mode(target, 0666, true, AtLink::ReplaceTarget, where);
}

Result<ReplacementFile> ReplacementFile::create_without_following(const fs::path& target,
                                                                  Location where) {
    return create_with_mode(target, 0666, true, AtLink::ReplaceLink, where);
}

Result<ReplacementFile> ReplacementFile::create_private(const fs::path& target, Location where) {
    return create_with_mode(target, 0600, false, AtLink::ReplaceTarget, where);
}

// `mode` is used for creating the temporary file, and the old file's mode then overrides it if
// `keep_existing_mode` is set and there is one.
Result<ReplacementFile> ReplacementFile::create_with_mode(const fs::path& target, mode_t mode,
                                                          bool keep_existing_mode, AtLink at_link,
                                                          Location where) {
    const bool no_follow = at_link == AtLink::ReplaceLink;
    const fs::path destination = no_follow ? target : RZ_TRY_AT(where, replaced_file(target));
    // Runs even when the old mode is not kept, because it also refuses a target that cannot be
    // written.
    const std::optional<mode_t> existing =
        RZ_TRY_AT(where, writable_file_mode(destination, no_follow));
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path temporary = temporary_sibling(destination);
        // O_EXCL makes a taken name fail with EEXIST, even if it is a link, so a file made by
        // someone else is never opened here.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // The umask reduces the mode given to open but not the one given to fchmod. With umask
            // 022 and an old file of 0664, open yields 0644 and this step restores 0664.
            const bool moded = !keep_existing_mode || !existing || ::fchmod(fd, *existing) == 0;
            const int mode_errno = errno;
            ::close(fd);
            // No ReplacementFile exists yet whose destructor could remove the file, so it is done
            // by hand.
            if (!moded) {
                ::unlink(temporary.c_str());
                return std::unexpected(to_error_stack(IoError::from_errno(mode_errno), where));
            }
            return ReplacementFile(destination, std::move(temporary));
        }
        // Only a taken name is worth another try; other errors would come back with any name.
        if (errno != EEXIST) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
    }
    return std::unexpected(to_error_stack(IoError::from_errno(EEXIST), where));
}

// Clears the source's flag, so that its destructor does not delete the file the new object now
// owns.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      pending_(std::exchange(other.pending_, false)) {}

ReplacementFile::~ReplacementFile() {
    if (pending_) {
        ::unlink(temporary_.c_str());
    }
}

// The flush must come before the rename, or a crash could leave the target's name on incomplete
// content. On failure `pending_` stays set and the destructor removes the temporary file.
Result<void> ReplacementFile::commit(Location where) {
    RZ_TRY_AT(where, sync_to_disk(temporary_));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    // The temporary name is gone after the rename, so the destructor has nothing left to remove.
    pending_ = false;
    return {};
}

namespace {

// Takes the replacement by value, so a failed write or commit destroys it on return and the
// temporary file goes with it.
Result<void> write_and_commit(ReplacementFile replacement, std::string_view bytes, Location where) {
    RZ_TRY_AT(where, write_all_utf8_bom_with_os_default_sync(replacement.path(), bytes));
    return replacement.commit(where);
}

}  // namespace

Result<void> replace_file_contents(const fs::path& target, std::string_view bytes, Location where) {
    return write_and_commit(RZ_TRY_AT(where, ReplacementFile::create(target)), bytes, where);
}

Result<void> replace_file_contents_without_following(const fs::path& target,
                                                    std::string_view bytes, Location where) {
    // rename does not follow a link at its destination, so the link itself is replaced.
    return write_and_commit(RZ_TRY_AT(where, ReplacementFile::create_without_following(target)),
                            bytes, where);
}

Result<void> replace_private_file_contents(const fs::path& target, std::string_view bytes,
                                           Location where) {
    // The restricted mode is set when the temporary file is created, before the first byte goes
    // into it, and the rename carries it over to the target.
    return write_and_commit(RZ_TRY_AT(where, ReplacementFile::create_private(target)), bytes,
                            where);
}

}  // namespace razuvod
