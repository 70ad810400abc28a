#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace razuvod::engine {

enum class CrashLevel : std::uint8_t { Debug, Info, Warning, Error, Fatal };

// One exception of a crash report: its type and its text.
struct CrashException {
    std::string type{};
    std::string value{};

    bool operator==(const CrashException&) const = default;
};

// A crash-report event as the engine builds it; the client fills in everything else.
struct CrashEvent {
    CrashLevel level = CrashLevel::Info;
    std::vector<CrashException> exceptions{};
};

// The crash-report client. The application installs one once crash reporting is set up (with
// the user's consent); until then the process's reporter drops every event.
class CrashReporter {
  public:
    virtual ~CrashReporter();
    // Hands the event to the crash-report service. Called from any thread.
    virtual void capture(CrashEvent event) = 0;
};

// The process's reporter: the installed one, or one that does nothing.
std::shared_ptr<CrashReporter> crash_reporter();
// Installs the reporter; null puts back the one that does nothing.
void set_crash_reporter(std::shared_ptr<CrashReporter> reporter);

}  // namespace razuvod::engine
