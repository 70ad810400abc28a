// A sound server that accepts the connection and never answers: every wait of the connection
// must end by its deadline, also when the deadline timer cannot be armed.
#include <gtest/gtest.h>

#include <pulse/def.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "record/pulse/pulse_connection.hpp"

namespace razuvod::engine::testing {
namespace {

using namespace std::chrono_literals;

// A listening Unix socket nobody reads from: connects succeed, no reply ever comes.
class SilentServer {
  public:
    SilentServer() {
        dir_ = std::filesystem::temp_directory_path() / ("rz-silent-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "native";
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path_.c_str());
        bound_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 listen(fd_, 8) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0)
            close(fd_);
        std::filesystem::remove_all(dir_);
    }
    bool bound() const { return bound_; }
    std::string address() const { return "unix:" + path_.string(); }

  private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

bool is_pulse_timeout(const ErrorStack& error) {
    const auto* root = downcast<EngineError>(error.error());
    return root != nullptr &&
           root->debug_string() == EngineError::internal_macos(PA_ERR_TIMEOUT).debug_string();
}

// Connects on a thread of its own, so a wait without a deadline fails the test instead of
// hanging it (the thread is then left behind).
Result<std::unique_ptr<PulseConnection>> connect_or_hang(const std::string& server,
                                                         std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<Result<std::unique_ptr<PulseConnection>>>>();
    auto result = promise->get_future();
    std::thread([promise, server, timeout] {
        promise->set_value(PulseConnection::connect(server, timeout));
    }).detach();
    if (result.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the connection waited past its deadline";
        std::abort();
    }
    return result.get();
}

TEST(PulseConnectionDeadline, ASilentServerTimesOutOnEveryPath) {
    SilentServer server;
    ASSERT_TRUE(server.bound());

    // With the timer: the wait ends when the deadline passes.
    auto timed = connect_or_hang(server.address(), 200ms);
    ASSERT_FALSE(timed.has_value());
    EXPECT_TRUE(is_pulse_timeout(timed.error())) << timed.error().debug_string();

    // Without it: a wait that could never be woken again gives up at once, even with a deadline
    // an hour away.
    fail_pulse_deadline_timers_for_test(true);
    auto untimed = connect_or_hang(server.address(), std::chrono::hours(1));
    fail_pulse_deadline_timers_for_test(false);
    ASSERT_FALSE(untimed.has_value());
    EXPECT_TRUE(is_pulse_timeout(untimed.error())) << untimed.error().debug_string();
}

}  // namespace
}  // namespace razuvod::engine::testing
