#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "record/pulse/pulse_connection.hpp"

struct pa_stream;

namespace razuvod::engine::testing {

// The PulseAudio server the capture tests run against (scripts/test.sh starts one and exports
// PULSE_SERVER), with the modules a test loads into it; they are unloaded when it goes.
class PulseTestServer {
  public:
    // The server libpulse finds.
    static Result<std::unique_ptr<PulseTestServer>> reach();
    ~PulseTestServer();

    // A name no other test uses: "rz<pid>_<n>_<suffix>".
    static std::string unique_name(const std::string& suffix);

    Result<std::uint32_t> load_module(const std::string& name, const std::string& arguments);
    Result<void> unload_module(std::uint32_t index);
    Result<std::string> default_sink();
    Result<void> set_default_sink(const std::string& name);

    PulseConnection& connection() { return *connection_; }

  private:
    explicit PulseTestServer(std::unique_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}

    std::unique_ptr<PulseConnection> connection_;
    std::vector<std::uint32_t> modules_;
};

// Plays mono float samples into a sink after half a second of silence, as fast as the sink
// takes them, then silence.
class PulsePlayer {
  public:
    static Result<std::unique_ptr<PulsePlayer>> start(PulseConnection& connection,
                                                      const std::string& sink,
                                                      std::vector<float> samples,
                                                      std::uint32_t sample_rate);
    ~PulsePlayer();

  private:
    PulsePlayer(PulseConnection& connection, std::vector<float> samples)
        : connection_(connection), samples_(std::move(samples)) {}
    static void on_writable(pa_stream* stream, std::size_t bytes, void* self);

    PulseConnection& connection_;
    std::vector<float> samples_;
    std::size_t written_ = 0;  // samples handed to the server
    pa_stream* stream_ = nullptr;
};

}  // namespace razuvod::engine::testing

// Puts the test server into `server` (a std::unique_ptr<PulseTestServer>), or ends the calling
// test: skipped when no server answers and none is named, failed when PULSE_SERVER names one
// that does not answer.
#define RZ_REACH_PULSE_TEST_SERVER(server)                                                    \
    do {                                                                                    \
        auto reached = ::razuvod::engine::testing::PulseTestServer::reach();                \
        if (!reached) {                                                                     \
            if (std::getenv("PULSE_SERVER") != nullptr) {                                   \
                FAIL() << "PULSE_SERVER is set but no PulseAudio server answers: "          \
                       << reached.error().to_string();                                      \
            }                                                                               \
            GTEST_SKIP() << "No PulseAudio server answers (scripts/test.sh starts one)";    \
        }                                                                                   \
        (server) = std::move(*reached);                                                     \
    } while (false)
