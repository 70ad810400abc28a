#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "error_stack/result.hpp"
#include "llm/process/local_stream.hpp"

// Named local sockets of the worker protocol: Unix stream sockets "<dir>/<name>.sock" in a
// folder only this user can enter. Every connection's peer is checked to run as this user.
namespace razuvod::engine::llm::process {

// The socket folder: "$XDG_RUNTIME_DIR/razuvod", or "razuvod-<uid>" in the system temporary
// folder when that variable is unset or empty. Made (0700) when missing and checked.
Result<std::filesystem::path> socket_directory();

// Makes the folder 0700 when missing, then refuses it unless lstat shows a directory (not a
// link) owned by this user with no permission bits for group or others.
Result<void> ensure_private_directory(const std::filesystem::path& dir);

// "<dir>/<name>" after checking that the name holds no '/' or NUL and that the path fits
// sun_path (never truncated).
Result<std::filesystem::path> socket_path_in(const std::filesystem::path& dir,
                                             std::string_view name);

// The socket of a service: "{service}.sock" in the socket folder, or, when that path is too
// long for sun_path (a long runtime folder), in "razuvod-<uid>" of the system temporary folder,
// else of "/tmp", made and checked as the socket folder is. Both ends of a socket find the same
// path, as they share the environment. A name too long for every folder fails at once.
Result<std::filesystem::path> service_name_as_name(std::string_view service);

// A listening socket. A stale file (its connect is refused) is replaced; a live listener
// under the same path is address-in-use. Dropping the listener removes its file.
class LocalListener {
  public:
    static Result<LocalListener> bind(const std::filesystem::path& path);

    LocalListener(LocalListener&& other) noexcept;
    LocalListener& operator=(LocalListener&& other) noexcept;
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    ~LocalListener();

    // Waits for the next connection of a peer running as this user; another user's
    // connection is closed with a warning and the wait goes on. Stop-aware.
    Result<LocalStream> accept();

    const std::filesystem::path& path() const noexcept { return path_; }
    // For waiting on a connection together with other events.
    int fd() const noexcept { return fd_; }

  private:
    LocalListener(int fd, std::filesystem::path path, ino_t inode) noexcept
        : fd_(fd), path_(std::move(path)), inode_(inode) {}
    void release() noexcept;

    int fd_ = -1;
    std::filesystem::path path_;
    ino_t inode_ = 0;  // the bound file, so a successor's file is never removed
};

// Connects to a listening socket and refuses a peer that runs as another user.
Result<LocalStream> connect_local(const std::filesystem::path& path);

}  // namespace razuvod::engine::llm::process
