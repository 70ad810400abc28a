/*
 * Runs the Unix-domain socket layer against the real file system and kernel: private socket
 * folders, the mapping from a service name to a path, binding, connecting, accepting and the check
 * of the peer's user. Environment variables set for one scope steer the folder choice, and the
 * resulting path is then used for a listener and a client, with a small frame sent where the
 * stream itself matters. The two peer tests fork a child under another user id and keep parent and
 * child in step through pipes, so they are skipped unless run as root.
 */
#include "llm/process/local_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foreign/io_error.hpp"
#include "llm/process/frame.hpp"
#include "runtime/spawn.hpp"
#include "socket_pair.hpp"
#include "temp_dir.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testing::ScopedEnv;
using testing::TempDir;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type and keeps the permission, set-id and sticky bits, so the result compares directly
// with 0700.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(SocketDirectory, IsMadePrivateAndRefusedWhenOpenLinkedOrAFile) {
    TempDir temp;
    const fs::path fresh = temp.path() / "fresh";
    ASSERT_TRUE(ensure_private_directory(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);
    EXPECT_TRUE(ensure_private_directory(fresh)) << "an existing private folder is accepted";

    const fs::path open = temp.path() / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // The mode given to mkdir is filtered by the umask, the one given to chmod is not. This way
    // the folder surely ends up as 0755, and its group and other bits are what gets it refused.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    EXPECT_FALSE(ensure_private_directory(open));

    const fs::path link = temp.path() / "link";
    // The link points at the folder accepted above, so the refusal can come only from the link
    // itself.
    fs::create_directory_symlink(fresh, link);
    EXPECT_FALSE(ensure_private_directory(link));

    const fs::path file = temp.path() / "file";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_FALSE(ensure_private_directory(file));
}

TEST(SocketDirectory, FollowsXdgRuntimeDirElseTheTemporaryFolder) {
    TempDir temp;
    {
        ScopedEnv env("XDG_RUNTIME_DIR", temp.path().c_str());
        auto dir = socket_directory();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, temp.path() / "razuvod");
        auto path = service_name_as_name("svc");
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, temp.path() / "razuvod" / "svc.sock");
    }
    ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    auto dir = socket_directory();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::temp_directory_path() / ("razuvod-" + std::to_string(::geteuid())));
    // The call creates the folder as well as naming it: the lstat in mode_of would fail on a
    // missing path.
    EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST(SocketName, RefusesSlashNulAndPathsTooLongForSunPath) {
    TempDir temp;
    EXPECT_TRUE(socket_path_in(temp.path(), "ok.sock"));
    EXPECT_FALSE(socket_path_in(temp.path(), "a/b.sock"));
    // The explicit length keeps the NUL and the seven characters around it; built from the bare
    // literal, the string would stop after "a".
    EXPECT_FALSE(socket_path_in(temp.path(), std::string("a\0b.sock", 8)));
    // As long as the whole sun_path array, this name leaves no room for a folder, a slash or the
    // terminator.
    EXPECT_FALSE(socket_path_in(temp.path(), std::string(sizeof(sockaddr_un::sun_path), 'x')));
}

// Names of the forms the application makes: a stream's cancel service and the log relay's.
const std::string CANCEL_SERVICE =
    "razuvod-llm-process-stream-cancel-0123abcd-0123-4567-89ab-0123456789ab";
const std::string LOG_SERVICE = "razuvod-llm-process-pid1-0123abcd-0123-4567-89ab-0123456789ab-log";

// With ".sock" the two service names take 75 and 70 bytes. Under "/tmp/razuvod-1000/", which is 18
// bytes, the longer path comes to 93 and fits, so the last fallback works for both.
TEST(SocketName, APathTooLongForTheRuntimeFolderGoesToAShorterFolderOfThisUser) {
    TempDir temp;
    const std::string uid = std::to_string(::geteuid());
    // A runtime folder of 60 bytes: "<it>/razuvod/<service>.sock" is past sun_path's 107.
    const fs::path long_runtime = temp.path() / std::string(40, 'r');
    // At over 120 bytes this folder exceeds the limit before any service name is added, which
    // leaves only /tmp. It has to exist, because temp_directory_path reports an error when TMPDIR
    // is not a directory; the long runtime folder matters only for its length and is not created.
    const fs::path long_temp = temp.path() / std::string(120, 't');
    fs::create_directory(long_temp);
    struct Case {
        const char* what;
        fs::path runtime;
        fs::path temporary;
        fs::path folder;  // where the sockets go
    };
    const std::vector<Case> cases = {
        {"a short runtime folder", temp.path(), temp.path(), temp.path() / "razuvod"},
        {"a runtime folder too long", long_runtime, temp.path(), temp.path() / ("razuvod-" + uid)},
        {"runtime and temporary folders too long", long_runtime, long_temp,
         fs::path("/tmp") / ("razuvod-" + uid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime.c_str());
        ScopedEnv temporary("TMPDIR", c.temporary.c_str());
        for (const std::string& service : {CANCEL_SERVICE, LOG_SERVICE}) {
            auto path = service_name_as_name(service);
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(*path, c.folder / (service + ".sock"));
            EXPECT_EQ(mode_of(c.folder), 0700u);
            // Listening and connecting meet on that path.
            auto listener = LocalListener::bind(*path);
            ASSERT_TRUE(listener) << listener.error();
            EXPECT_TRUE(connect_local(*path));
        }
    }
}

TEST(SocketName, ANameTooLongForEveryFolderFailsAtOnceSayingSo) {
    TempDir temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().c_str());
    // Even the shortest candidate is too long: 15 bytes of "/tmp/razuvod-0/", 100 of name and 5 of
    // ".sock" make 120, against a limit of 107.
    auto path = service_name_as_name(std::string(100, 'n'));
    ASSERT_FALSE(path);
    // The error keeps its errno value beneath the text, so a caller can test for ENAMETOOLONG
    // without parsing the message.
    const auto* io = downcast<IoError>(path.error().error());
    ASSERT_NE(io, nullptr) << path.error();
    EXPECT_EQ(io->raw_os_error(), ENAMETOOLONG);
    EXPECT_NE(path.error().to_string().find("is too long for every socket folder"),
              std::string::npos)
        << path.error();
}

TEST(LocalListener, ServesAConnectionAndRemovesItsFileWhenDropped) {
    TempDir temp;
    const fs::path path = temp.path() / "svc.sock";
    {
        auto listener = LocalListener::bind(path);
        ASSERT_TRUE(listener) << listener.error();
        // Connecting before anyone accepts works in one thread, because the kernel completes the
        // connection into the listener's backlog. The one-byte frame below likewise fits in the
        // socket buffer, so writing it first does not block.
        auto client = connect_local(path);
        ASSERT_TRUE(client) << client.error();
        auto served = listener->accept();
        ASSERT_TRUE(served) << served.error();
        ASSERT_TRUE(write_frame(*client, Bytes{0x00}, CANCEL_FRAME_CAP, ""));
        auto frame = read_frame(*served, CANCEL_FRAME_CAP);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(*frame, Bytes{0x00});
        // Probing the live listener leaves one more connection in its backlog.
        EXPECT_FALSE(LocalListener::bind(path)) << "a live listener keeps its address";
    }
    // Leaving the scope destroyed the listener, which took the socket file with it.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(connect_local(path));
}

TEST(LocalListener, RebindsOverAStaleFile) {
    TempDir temp;
    const fs::path path = temp.path() / "stale.sock";
    // A listener that died without removing its file.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(dead);
    // Closing a bound Unix socket leaves its file on disk, and a plain bind() to that path would
    // fail with EADDRINUSE. The bind below must therefore clear the dead file first.
    ASSERT_TRUE(fs::exists(path));

    auto listener = LocalListener::bind(path);
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_TRUE(connect_local(path));
}

TEST(LocalListener, AnAbortedPendingAcceptOrReadReturnsAtOnce) {
    TempDir temp;
    auto listener = LocalListener::bind(temp.path() / "idle.sock");
    ASSERT_TRUE(listener);
    // No client ever connects, so without a working abort the join would hang. The lambda holds
    // the listener by reference, so the task has to be joined before the listener goes out of
    // scope. The abort may land before or during the accept; both must end as cancelled.
    auto accepting = rt::spawn("accepting", [&] { return listener->accept().has_value(); });
    accepting.abort();
    auto accepted = accepting.join();
    ASSERT_FALSE(accepted);
    EXPECT_TRUE(accepted.error().is_cancelled());

    // The writer end stays open and silent. Were it closed, the read would finish with end of
    // stream instead of waiting to be aborted.
    auto [reader, writer] = testing::StreamPair::make();
    auto reading = rt::spawn(
        "reading", [&reader = reader] { return read_frame(reader, LOG_FRAME_CAP).has_value(); });
    reading.abort();
    auto read = reading.join();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_cancelled());
}

// Runs `body` in a child process whose user is nobody (65534) while it keeps root's file
// access (its file-system uid stays 0), so it reaches the private folder yet shows
// another user to SO_PEERCRED. Returns the child's pid, or nullopt when ids cannot change.
template <class Body>
std::optional<pid_t> as_other_user(Body body) {
    // The child leaves through _exit, so it neither returns into the test nor runs exit handlers
    // inherited from the parent. A failed fork gives nullopt; a failed id change shows up later as
    // exit code 77.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The third argument keeps the saved uid at 0, which is what permits the setfsuid(0) after
        // it. The order matters too: setting the effective uid also moves the file-system uid, so
        // the latter has to be put back afterwards.
        if (::syscall(SYS_setresuid, 65534, 65534, 0) != 0) {
            ::_exit(77);
        }
        ::syscall(SYS_setfsuid, 0);
        ::_exit(body());
    }
    return pid < 0 ? std::nullopt : std::optional<pid_t>(pid);
}

// Blocks until the child ends, so call it only once the child has been released from whatever it
// waits on. A child killed by a signal gives -1, which no exit code can equal.
int exit_code_of(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// strcpy does not check lengths, so the path and its terminator must fit in sun_path.
sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    return address;
}

TEST(LocalPeerCheck, AnotherUsersConnectionIsClosedAndTheAcceptGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    TempDir temp;
    const fs::path path = temp.path() / "peer.sock";
    auto listener = LocalListener::bind(path);
    ASSERT_TRUE(listener);
    // The child writes one byte here once connected. Reading it before the parent connects puts
    // the foreign connection first in the backlog.
    int connected[2];
    ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
    const sockaddr_un address = address_of(path);
    auto child = as_other_user([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            return 2;
        }
        (void)::write(connected[1], "c", 1);
        char byte = 0;
        return ::read(fd, &byte, 1) == 0 ? 0 : 3;  // 0: the server closed the connection
    });
    ASSERT_TRUE(child);
    ::close(connected[1]);
    char byte = 0;
    // With the parent's write end closed, a child that exits without writing gives end of file
    // here instead of a hang.
    ASSERT_EQ(::read(connected[0], &byte, 1), 1) << "child could not connect";
    ::close(connected[0]);

    // This connection is second in the queue. The accept must take the foreign one, close it and
    // go on to this one, which the frame sent through it then confirms.
    auto own = connect_local(path);
    ASSERT_TRUE(own) << own.error();
    auto served = listener->accept();
    ASSERT_TRUE(served) << served.error();
    ASSERT_TRUE(write_frame(*own, Bytes{0x00}, CANCEL_FRAME_CAP, ""));
    auto frame = read_frame(*served, CANCEL_FRAME_CAP);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(*frame, Bytes{0x00}) << "the accepted peer is ours";
    // Checked last because the child sits in read() until the accept above has closed its
    // connection.
    EXPECT_EQ(exit_code_of(*child), 0);
}

TEST(LocalPeerCheck, ConnectingToAnotherUsersListenerFails) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    TempDir temp;
    const fs::path path = temp.path() / "foreign.sock";
    // One pipe tells the parent that the child is listening; the other keeps the child alive until
    // the parent closes its write end.
    int listening[2];
    int release[2];
    ASSERT_EQ(::pipe2(listening, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const sockaddr_un address = address_of(path);
    // The child first closes its own copy of the release pipe's write end. Otherwise its read
    // would not see end of file when the parent closes the other copy.
    auto child = as_other_user([&] {
        ::close(release[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 4) != 0) {
            return 2;
        }
        (void)::write(listening[1], "l", 1);
        char byte = 0;
        (void)::read(release[0], &byte, 1);  // until the parent is done
        return 0;
    });
    ASSERT_TRUE(child);
    ::close(listening[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(listening[0], &byte, 1), 1) << "child could not listen";
    ::close(listening[0]);

    // The child is alive and listening, so the kernel would accept a plain connect(); the refusal
    // comes from the check of the listener's user.
    auto connected = connect_local(path);
    EXPECT_FALSE(connected);
    ::close(release[1]);
    // Closing the release pipe just above ends the child's read, without which this wait would not
    // return.
    EXPECT_EQ(exit_code_of(*child), 0);
}

}  // namespace
}  // namespace razuvod::engine::llm::process
