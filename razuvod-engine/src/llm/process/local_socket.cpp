/*
 * Finds a private folder for Unix sockets, builds socket paths in it, and listens on or connects
 * to them. service_name_as_name settles the path; LocalListener::bind creates the file there and
 * connect_local reaches it. Both accept and connect_local compare the peer's uid with the
 * effective uid before they hand out a LocalStream, so the folder's permissions are not the only
 * barrier. Failures carry an IoError with an errno value, also where a check of this code and not
 * a system call refused.
 */
#include "llm/process/local_socket.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "runtime/fd_wait.hpp"

namespace razuvod::engine::llm::process {
namespace {

constexpr std::string_view LOCAL_SOCKET_LOG_TARGET = "razuvod_engine::llm::process";

// Takes the error number as an argument, so that checks made without a system call can report a
// fitting errno value too.
std::unexpected<ErrorStack> socket_os_failure(int error, std::string message,
                                              Location where = std::source_location::current()) {
    return fail_no_display(
        IoError(std::error_code(error, std::system_category()), std::move(message)), where);
}

std::unexpected<ErrorStack> last_os_failure(std::string_view what,
                                            const std::filesystem::path& path,
                                            Location where = std::source_location::current()) {
    // Saved first, because building the message allocates and may change errno.
    const int error = errno;
    return socket_os_failure(
        error, fmt::format("{} {}: {}", what, path.string(), std::strerror(error)), where);
}

// Closes the descriptor on every way out unless released.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const noexcept { return fd_; }
    // Leaves -1 behind, so the destructor closes nothing once ownership has passed on.
    int release() noexcept { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// One byte is kept for the closing NUL. With the 108 bytes Linux gives sun_path, a path of 107
// bytes fits and one of 108 is refused.
constexpr std::size_t SUN_PATH_MAX = sizeof(sockaddr_un::sun_path) - 1;

bool fits_sun_path(const std::filesystem::path& path) {
    return path.native().size() <= SUN_PATH_MAX;
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (!fits_sun_path(path)) {
        return socket_os_failure(
            ENAMETOOLONG, fmt::format("local socket path is too long ({} bytes, at most {}): {}",
                                      text.size(), SUN_PATH_MAX, text));
    }
    // The check above leaves room for the NUL, so the extra byte copied here stays inside
    // sun_path.
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<int> new_socket() {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts. The socket itself is
    // blocking; LocalStream does not depend on that, as its calls pass MSG_DONTWAIT.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return last_os_failure("failed to create a socket for", "a local connection");
    }
    return fd;
}

// The peer's uid from SO_PEERCRED.
Result<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return last_os_failure("failed to read the peer credentials of", "a local connection");
    }
    return credentials.uid;
}

Result<void> connect_fd(int fd, const sockaddr_un& address) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            return {};
        }
        if (errno != EINTR) {
            return last_os_failure("failed to connect to", address.sun_path);
        }
    }
}

// Whether a listener answers at the address; a refused connect means a stale file.
bool has_live_listener(const sockaddr_un& address) {
    OwnedFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) {
        return true;  // cannot tell: leave the file alone
    }
    int result = 0;
    do {
        result =
            ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    // Only ECONNREFUSED counts as proof of a stale file. Any other failure, such as a denied
    // permission, is taken as a live listener, because bind unlinks the file when this returns
    // false.
    return result == 0 || errno != ECONNREFUSED;
}

}  // namespace

Result<void> ensure_private_directory(const std::filesystem::path& dir) {
    // Creating first and accepting EEXIST avoids a gap between a test for the folder and its
    // creation. A folder that was already there then goes through the same checks as a new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return last_os_failure("failed to create the socket folder", dir);
    }
    struct stat info {};
    // lstat does not follow a link in the last component, so a link to a directory fails the
    // S_ISDIR test below, where stat would let it pass.
    if (::lstat(dir.c_str(), &info) != 0) {
        return last_os_failure("failed to inspect the socket folder", dir);
    }
    if (!S_ISDIR(info.st_mode)) {
        return socket_os_failure(ENOTDIR,
                                 fmt::format("socket folder {} is not a directory (or is a "
                                             "symbolic link)",
                                             dir.string()));
    }
    if (info.st_uid != ::geteuid()) {
        return socket_os_failure(
            EPERM, fmt::format("socket folder {} belongs to user {}", dir.string(), info.st_uid));
    }
    // The mask covers the bits of group and others: mode 0750 leaves 050 and is refused, 0700
    // leaves 0 and passes.
    if ((info.st_mode & 077) != 0) {
        return socket_os_failure(
            EPERM, fmt::format("socket folder {} is open to other users (mode {:o})", dir.string(),
                               info.st_mode & 07777));
    }
    return {};
}

namespace {

// The uid in the name keeps users apart inside a temporary folder they share.
std::filesystem::path user_folder_in(const std::filesystem::path& parent) {
    return parent / fmt::format("razuvod-{}", ::geteuid());
}

Result<std::filesystem::path> preferred_socket_folder() {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    // An empty value has to count as unset, or the result would be the relative path "razuvod",
    // which depends on the working directory.
    if (runtime_dir != nullptr && *runtime_dir != '\0') {
        return std::filesystem::path(runtime_dir) / "razuvod";
    }
    std::error_code error;
    const auto temp = std::filesystem::temp_directory_path(error);
    if (error) {
        return fail_no_display(IoError(error, "no system temporary folder"));
    }
    return user_folder_in(temp);
}

// The folders a socket may live in, best first: the preferred one, then this user's folder in
// the system temporary folder and in "/tmp", short enough for every name this program makes.
Result<std::vector<std::filesystem::path>> socket_folders() {
    // With XDG_RUNTIME_DIR unset or empty the first two entries are the same folder, which costs
    // only a repeated length check.
    std::vector<std::filesystem::path> folders{RZ_TRY(preferred_socket_folder())};
    std::error_code error;
    if (const auto temp = std::filesystem::temp_directory_path(error); !error) {
        folders.push_back(user_folder_in(temp));
    }
    // Added unconditionally, so the list is never empty and its last entry can be used in an error
    // message.
    folders.push_back(user_folder_in("/tmp"));
    return folders;
}

Result<void> check_socket_name(std::string_view name) {
    // The explicit length 2 makes the NUL part of the searched set; without it the view would end
    // before the NUL and hold only the slash.
    if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        std::string message = "invalid local socket name ";
        write_quoted(message, name);
        return socket_os_failure(EINVAL, std::move(message));
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> socket_directory() {
    std::filesystem::path dir = RZ_TRY(preferred_socket_folder());
    RZ_TRY(ensure_private_directory(dir));
    return dir;
}

Result<std::filesystem::path> socket_path_in(const std::filesystem::path& dir,
                                             std::string_view name) {
    RZ_TRY(check_socket_name(name));
    std::filesystem::path path = dir / std::string(name);
    // The address is built for its length check alone and dropped, so a path that is too long
    // fails here and not later at bind or connect.
    RZ_TRY(address_of(path));
    return path;
}

Result<std::filesystem::path> service_name_as_name(std::string_view service) {
    const std::string name = fmt::format("{}.sock", service);
    RZ_TRY(check_socket_name(name));
    const std::vector<std::filesystem::path> folders = RZ_TRY(socket_folders());
    for (const std::filesystem::path& folder : folders) {
        // The length is tested before the folder is touched, so a folder that cannot be used is
        // not created. For uid 1000, "/tmp/razuvod-1000/" takes 18 bytes, which leaves 89 of 107
        // for the name, or 84 for the service without ".sock".
        if (fits_sun_path(folder / name)) {
            // A folder that fits but fails this check ends the search with its error; the next
            // folder is not tried.
            RZ_TRY(ensure_private_directory(folder));
            return folder / name;
        }
    }
    return socket_os_failure(
        ENAMETOOLONG,
        fmt::format("local socket name {} is too long for every socket folder ({} bytes in {}, "
                    "at most {})",
                    name, (folders.back() / name).native().size(), folders.back().string(),
                    SUN_PATH_MAX));
}

Result<LocalListener> LocalListener::bind(const std::filesystem::path& path) {
    const sockaddr_un address = RZ_TRY(address_of(path));
    OwnedFd fd(RZ_TRY(new_socket()));
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(fd.get(), raw, sizeof(address)) != 0) {
        if (errno != EADDRINUSE) {
            return last_os_failure("failed to bind", path);
        }
        struct stat info {};
        // The file is removed only if it can be inspected, is a socket and has no listener
        // answering, so an ordinary file at this path is left alone.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            has_live_listener(address)) {
            return socket_os_failure(EADDRINUSE, fmt::format("address in use: {}", path.string()));
        }
        // A listener that died left its file behind.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return last_os_failure("failed to remove the stale socket", path);
        }
        // Tried once more only: if another process has bound the path since the unlink, this
        // fails.
        if (::bind(fd.get(), raw, sizeof(address)) != 0) {
            return last_os_failure("failed to bind", path);
        }
    }
    // The inode number is noted so that release can later tell this listener's file from one that
    // has replaced it.
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) != 0) {
        // The failure is built before the unlink, which could overwrite errno.
        const auto failure = last_os_failure("failed to inspect the bound socket", path);
        ::unlink(path.c_str());
        return failure;
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        const auto failure = last_os_failure("failed to listen on", path);
        ::unlink(path.c_str());
        return failure;
    }
    // Ownership leaves OwnedFd only here, so each earlier return closes the socket.
    return LocalListener(fd.release(), path, bound.st_ino);
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), inode_(other.inode_) {}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
    if (this != &other) {
        // The old socket and its file have to go first, as the assignments below overwrite the
        // only record of them.
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        inode_ = other.inode_;
    }
    return *this;
}

LocalListener::~LocalListener() {
    release();
}

void LocalListener::release() noexcept {
    // A moved-from listener holds -1 and stops here, so it cannot remove the file that now belongs
    // to the new owner.
    if (fd_ < 0) {
        return;
    }
    // The file is removed while the socket is still open. Closing first would leave a moment in
    // which the path exists but connecting to it is refused.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
    ::close(std::exchange(fd_, -1));
}

Result<LocalStream> LocalListener::accept() {
    for (;;) {
        if (auto waited = rt::wait_fd(fd_, rt::FdInterest::Readable); !waited) {
            return fail_no_display(IoError(waited.error()));
        }
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            // These concern a single attempt: nothing was pending, a signal came, or the client
            // gave up. The listener itself still works, so the wait starts again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNABORTED) {
                continue;
            }
            return last_os_failure("failed to accept on", path_);
        }
        // Wrapped at once, so the connection is closed both when its credentials cannot be read
        // and when the loop goes on after a refusal.
        LocalStream stream(accepted);
        const uid_t uid = RZ_TRY(peer_uid(accepted));
        if (uid == ::geteuid()) {
            return stream;
        }
        RZ_WARN(LOCAL_SOCKET_LOG_TARGET,
                ::razuvod::log::Fields({{"path", path_.string()}, {"peer_uid", uid}}),
                "Refused a local connection from another user");
    }
}

Result<LocalStream> connect_local(const std::filesystem::path& path) {
    const sockaddr_un address = RZ_TRY(address_of(path));
    LocalStream stream(RZ_TRY(new_socket()));
    RZ_TRY(connect_fd(stream.fd(), address));
    // Checked before the stream is returned, so the caller sends nothing to a listener of another
    // user.
    const uid_t uid = RZ_TRY(peer_uid(stream.fd()));
    if (uid != ::geteuid()) {
        return socket_os_failure(
            EPERM,
            fmt::format("local socket {} is served by another user ({})", path.string(), uid));
    }
    return stream;
}

}  // namespace razuvod::engine::llm::process
