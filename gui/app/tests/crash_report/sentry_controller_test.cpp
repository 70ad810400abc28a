/*
 * Drives the crash-report controller through a table of consent and endpoint combinations and
 * checks when a client runs and what is logged. Each row passes a stored consent to setup_sentry,
 * replays a sequence of apply() calls, and then has its captured log compared in order with the
 * expected one. The current client is reached through a free function rather than through the
 * controller, so a row ends by switching reporting off before the next one begins.
 */
#include "crash_report/sentry_controller.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_types.hpp"
#include "crash_report/hub.hpp"
#include "initialize/sentry_setup.hpp"
#include "log/testing/log_capture.hpp"

namespace razuvod::app {
namespace {

using log::Level;
using log::testing::CapturedEvent;

// Nothing listens there: these tests start and stop clients but send nothing.
constexpr const char* ENDPOINT = "http://key@127.0.0.1:9/1";

// Comes from the set-up step under its own target, while the lines below carry the controller's.
// Unset and declined consent both give this line.
const CapturedEvent CONSENT_ABSENT{Level::Info, "razuvod_lib::initialize::sentry_setup",
                                   "Sentry disabled: diagnostics consent is absent or declined"};

CapturedEvent controller_line(Level level, std::string message) {
    return {level, "razuvod_lib::crash_report", std::move(message)};
}

const CapturedEvent ENABLED = controller_line(Level::Info, "Sentry enabled");
// Shared by set-up and apply(): the EndpointEmpty row expects this same line twice, whereas the
// other outcomes are worded differently at run time.
const CapturedEvent NO_ENDPOINT =
    controller_line(Level::Info, "Sentry disabled: endpoint is not configured");
const CapturedEvent START_FAILED =
    controller_line(Level::Warn, "Sentry disabled: failed to initialize client");
const CapturedEvent ENABLED_AT_RUN_TIME = controller_line(Level::Info, "Sentry enabled (runtime)");
const CapturedEvent START_FAILED_AT_RUN_TIME =
    controller_line(Level::Warn, "Sentry disabled: failed to initialize client at runtime");
const CapturedEvent DISABLED_AT_RUN_TIME =
    controller_line(Level::Info, "Sentry disabled (runtime)");

struct ControllerCase {
    const char* name;
    std::optional<bool> consent;
    std::string endpoint;
    std::vector<bool> applied;  // apply() calls after the set-up, in order
    // Everything logged by the set-up and the apply() calls together. A repeated true with a
    // client already running adds no entry.
    std::vector<CapturedEvent> logged;
    bool running;
};

class SentryControllerTest : public log::testing::LogCaptureTest,
                             public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(SentryControllerTest, SwitchesReportingAndLogsEachOutcome) {
    const ControllerCase& c = GetParam();
    const AppHandle app{std::make_shared<ManagedState>(), nullptr};
    const std::string endpoint = c.endpoint;
    auto controller = std::make_shared<SentryController>([endpoint] { return endpoint; });

    ASSERT_TRUE(setup_sentry(app, controller, c.consent));
    // Null when the set-up started no client. Holding the pointer also keeps that client alive, so
    // a replacement could not reuse its address and pass for it below.
    std::shared_ptr<crash_report::CrashReportClient> first = crash_report::current_client();
    for (const bool enabled : c.applied) {
        controller->apply(enabled);
    }

    EXPECT_EQ(events(), c.logged);
    EXPECT_EQ(controller->is_running(), c.running);
    EXPECT_EQ(crash_report::current_client() != nullptr, c.running);
    // The command path finds the controller by the type its row declares.
    EXPECT_EQ(app.state->get<commands::SentryController>(), controller.get());
    // An empty optional is not equal to true, so ConsentUnsetThenGiven stays out of this check
    // although its apply list is also {true}.
    if (c.consent == true && c.applied == std::vector<bool>{true}) {
        EXPECT_EQ(crash_report::current_client(), first) << "a second consent starts nothing";
    }
    // The rows' expected events list no fields, so the error text of a failed start is checked
    // here on the sink's own events.
    for (const auto& event : sink->events()) {
        if (event.level == Level::Warn) {
            ASSERT_EQ(event.fields.size(), 1U);
            EXPECT_EQ(event.fields[0].first, "error");
            EXPECT_NE(event.fields[0].second.find("the crash-report endpoint is not valid"),
                      std::string::npos);
        }
    }
    // Stops a client the row left running. It follows the log comparison, so a line it logs is not
    // counted among the row's events.
    controller->apply(false);
}

// ConsentWithdrawn shows the order: set-up logs ENABLED, then false, true, false add three
// run-time lines, four in all. The row names become test name suffixes, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SentryControllerTest,
    ::testing::Values(
        ControllerCase{"ConsentUnsetThenGiven",
                       std::nullopt,
                       ENDPOINT,
                       {true},
                       {CONSENT_ABSENT, ENABLED_AT_RUN_TIME},
                       true},
        ControllerCase{"ConsentDeclined", false, ENDPOINT, {}, {CONSENT_ABSENT}, false},
        ControllerCase{"ConsentGiven", true, ENDPOINT, {}, {ENABLED}, true},
        ControllerCase{"ConsentGivenTwice", true, ENDPOINT, {true}, {ENABLED}, true},
        ControllerCase{"EndpointEmpty", true, "", {true}, {NO_ENDPOINT, NO_ENDPOINT}, false},
        ControllerCase{"ClientCannotStart",
                       true,
                       "not an endpoint",
                       {true},
                       {START_FAILED, START_FAILED_AT_RUN_TIME},
                       false},
        ControllerCase{"ConsentWithdrawn",
                       true,
                       ENDPOINT,
                       {false, true, false},
                       {ENABLED, DISABLED_AT_RUN_TIME, ENABLED_AT_RUN_TIME, DISABLED_AT_RUN_TIME},
                       false}),
    [](const ::testing::TestParamInfo<ControllerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace razuvod::app
