// Crash reports travel to a loopback service over HTTP, from an error log event, from an error
// stack the crash filters allow and from a panic in another process.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../initialize/temp_home.hpp"
#include "crash_report/client.hpp"
#include "crash_report/hub.hpp"
#include "crash_report/log_output.hpp"
#include "crash_report/privacy_identifiers.hpp"
#include "crash_report/scope_tags.hpp"
#include "crash_report/sentry_controller.hpp"
#include "error/engine_error.hpp"
#include "error/engine_error_hooks.hpp"
#include "error_stack/error_stack.hpp"
#include "initialize/log.hpp"
#include "initialize/sentry_setup.hpp"
#include "log/log.hpp"
#include "runtime/panic.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace razuvod::app::crash_report {
namespace {

using nlohmann::json;

struct Received {
    std::string auth;
    json header;
    json item;
    json event;
};

// Takes envelopes at "/api/1/envelope/" and keeps them in arrival order.
class ReportService {
  public:
    ReportService() {
        server_.Post("/api/1/envelope/", [this](const httplib::Request& request,
                                                httplib::Response& response) {
            Received received{.auth = request.get_header_value("X-Sentry-Auth"),
                              .header = {},
                              .item = {},
                              .event = {}};
            std::vector<std::string> lines;
            std::size_t start = 0;
            for (std::size_t end; (end = request.body.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                lines.push_back(request.body.substr(start, end - start));
            }
            if (lines.size() == 3) {
                received.header = json::parse(lines[0]);
                received.item = json::parse(lines[1]);
                received.event = json::parse(lines[2]);
                EXPECT_EQ(received.item["length"].get<std::size_t>(), lines[2].size());
            } else {
                ADD_FAILURE() << "not an envelope of one event: " << request.body;
            }
            {
                std::lock_guard lock(mutex_);
                reports_.push_back(std::move(received));
            }
            response.status = 200;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop() before the server runs would be lost and the thread never end.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~ReportService() {
        server_.stop();
        thread_.join();
    }

    std::string endpoint() const { return "http://pub@127.0.0.1:" + std::to_string(port_) + "/1"; }

    std::vector<Received> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Received> reports_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class CrashReportLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        auto read = read_privacy_identifiers();
        ASSERT_TRUE(read);
        identifiers_ = *read;
    }

    ReportService service_;
    PrivacyIdentifiers identifiers_;
};

TEST_F(CrashReportLoopback, ErrorEventsArriveRedactedAndWarningsNever) {
    test_support::TempDir dir;
    ASSERT_TRUE(install_log(dir.path(),
                            {.crash_report_output = crash_report_log_output(), .remove_file = {}}));
    static const bool hooks = [] {
        engine::register_error_hooks();
        return true;
    }();
    (void)hooks;
    set_scope_tags({{"sha", "0123abcd"}, {"branch", "main"}, {"custom", "dropped"}});
    const std::string endpoint = service_.endpoint();
    auto controller = std::make_shared<SentryController>([endpoint] { return endpoint; });
    ASSERT_TRUE(setup_sentry({std::make_shared<ManagedState>(), nullptr}, controller, true));
    const std::string user = identifiers_.user_name;

    RZ_WARN("razuvod_lib::test", "a warning for {}", user);
    RZ_ERROR("razuvod_lib::test", log::Fields{{"path", "/home/" + user + "/notes.txt"}},
             "saving for {} on {} failed", user, identifiers_.host_name);
    engine::capture_error_stack_report(
        ErrorStack::create(engine::EngineError::not_found("the notes of " + user)));
    engine::capture_error_stack_report(
        ErrorStack::create(engine::EngineError::not_available("never reported")));
    ASSERT_TRUE(current_client()->flush(std::chrono::seconds(30)));

    const std::vector<Received> reports = service_.reports();
    ASSERT_EQ(reports.size(), 2U) << reports.back().event.dump();
    const json& logged = reports[0].event;
    EXPECT_EQ(logged["level"], "error");
    EXPECT_EQ(logged["logentry"]["message"], "saving for [redacted] on [redacted] failed");
    EXPECT_EQ(logged["logentry"]["params"], json::array({"path=/home/[redacted]/notes.txt"}));
    EXPECT_EQ(logged["tags"], (json{{"sha", "0123abcd"}, {"branch", "main"}}));
    EXPECT_EQ(logged["release"], release_name());
    EXPECT_EQ(logged["event_id"], reports[0].header["event_id"]);
    EXPECT_EQ(logged["event_id"].get<std::string>().size(), 32U);
    EXPECT_NE(reports[0].auth.find("sentry_key=pub"), std::string::npos) << reports[0].auth;

    const json& stack = reports[1].event;
    EXPECT_EQ(stack["level"], "error");
    ASSERT_EQ(stack["exception"]["values"].size(), 1U);
    const std::string value = stack["exception"]["values"][0]["value"];
    EXPECT_EQ(value.find(user), std::string::npos) << value;
    EXPECT_NE(value.find("[redacted]"), std::string::npos) << value;

    controller->apply(false);
    EXPECT_EQ(current_client(), nullptr);
    log::set_sinks({});
}

TEST_F(CrashReportLoopback, APanickingProcessDeliversItsReportBeforeItExits) {
    testing::TempDataHome home;
    std::string program = RAZUVOD_CRASH_REPORT_CHILD;
    std::string endpoint = service_.endpoint();
    char* argv[] = {program.data(), endpoint.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
              0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    ASSERT_EQ(::posix_spawn_file_actions_destroy(&actions), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), rt::PANIC_EXIT_STATUS);

    // Both arrived while the child waited: the hook's error line, then the panic itself.
    const std::vector<Received> reports = service_.reports();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].event["level"], "error");
    const json& panic = reports[1].event;
    EXPECT_EQ(panic["level"], "fatal");
    ASSERT_EQ(panic["exception"]["values"].size(), 1U);
    EXPECT_EQ(panic["exception"]["values"][0]["type"], "panic");
    const std::string value = panic["exception"]["values"][0]["value"];
    EXPECT_TRUE(value.starts_with("panicked at ")) << value;
    EXPECT_NE(value.find("\ninvariant broken"), std::string::npos) << value;
}

}  // namespace
}  // namespace razuvod::app::crash_report
