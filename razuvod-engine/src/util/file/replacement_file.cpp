#include "util/file/replacement_file.hpp"

#include <fcntl.h>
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

fs::path temporary_sibling(const fs::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    fs::path sibling = target;
    sibling.replace_filename("." + target.filename().string() + "." + suffix + ".tmp");
    return sibling;
}

Result<void> sync_to_disk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    const int synced = ::fsync(fd);
    const int sync_errno = errno;
    ::close(fd);
    if (synced != 0) {
        return std::unexpected(to_error_stack(IoError::from_errno(sync_errno)));
    }
    return {};
}

}  // namespace

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, Location where) {
    return create_with_mode(target, 0666, where);
}

Result<ReplacementFile> ReplacementFile::create_private(const fs::path& target, Location where) {
    return create_with_mode(target, 0600, where);
}

Result<ReplacementFile> ReplacementFile::create_with_mode(const fs::path& target, mode_t mode,
                                                          Location where) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path temporary = temporary_sibling(target);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return ReplacementFile(target, std::move(temporary));
        }
        if (errno != EEXIST) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
    }
    return std::unexpected(to_error_stack(IoError::from_errno(EEXIST), where));
}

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
    RZ_TRY_AT(where, sync_to_disk(temporary_));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    pending_ = false;
    return {};
}

namespace {

Result<void> write_and_commit(ReplacementFile replacement, std::string_view bytes, Location where) {
    RZ_TRY_AT(where, write_all_utf8_bom_with_os_default_sync(replacement.path(), bytes));
    return replacement.commit(where);
}

}  // namespace

Result<void> replace_file_contents(const fs::path& target, std::string_view bytes, Location where) {
    return write_and_commit(RZ_TRY_AT(where, ReplacementFile::create(target)), bytes, where);
}

Result<void> replace_private_file_contents(const fs::path& target, std::string_view bytes,
                                           Location where) {
    return write_and_commit(RZ_TRY_AT(where, ReplacementFile::create_private(target)), bytes,
                            where);
}

}  // namespace razuvod::engine
