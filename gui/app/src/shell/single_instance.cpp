#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "log/log.hpp"

namespace razuvod::app::shell {
namespace {

constexpr std::string_view TARGET = "razuvod_lib::shell";

// An earlier version made the folder open to others: an existing folder of ours is closed
// again. Someone else's folder, or anything but a folder, is left alone (the lock file or the
// worker's sockets then report it).
std::error_code close_to_others(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return {errno, std::generic_category()};
    }
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
        ::chmod(folder.c_str(), 0700) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace

std::filesystem::path instance_lock_path(const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& data_folder) {
    return (runtime_dir ? *runtime_dir : data_folder) / "razuvod" / "instance.lock";
}

InstanceLock::InstanceLock(const std::filesystem::path& lock_file)
    : outcome_(Outcome::Unavailable) {
    // The folder is also the private folder of the LLM worker's sockets, which refuse one that
    // others can open.
    const std::filesystem::path folder = lock_file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (!error && ::mkdir(folder.c_str(), 0700) != 0) {
        error = errno == EEXIST ? close_to_others(folder)
                                : std::error_code(errno, std::generic_category());
    }
    if (error) {
        RZ_WARN(TARGET, "Failed to create the folder of the instance lock {}: {}", folder.native(),
                error.message());
        return;
    }
    fd_ = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        RZ_WARN(TARGET, "Failed to open the instance lock {}: {}", lock_file.native(),
                std::strerror(errno));
        return;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::Acquired;
        return;
    }
    if (errno == EWOULDBLOCK) {
        outcome_ = Outcome::AnotherRunning;
    } else {
        RZ_WARN(TARGET, "Failed to take the instance lock {}: {}", lock_file.native(),
                std::strerror(errno));
    }
    close(fd_);
    fd_ = -1;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace razuvod::app::shell
