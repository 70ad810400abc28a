#pragma once

#include <string>
#include <vector>

namespace razuvod {

// A call stack of the current thread, as the platform's backtrace facility gives it.
// Capturing is switched on by the environment variable RAZUVOD_BACKTRACE=1 (read once per
// process); otherwise capture() returns at once with a value whose status is Disabled.
class Backtrace {
  public:
    enum class Status { Unsupported, Disabled, Captured };

    // Captures the current thread's frames when the environment switch enables it.
    static Backtrace capture();
    // Captures the frames whatever the switch says.
    static Backtrace force_capture();
    static Backtrace disabled() { return Backtrace(Status::Disabled, {}); }
    static Backtrace unsupported() { return Backtrace(Status::Unsupported, {}); }
    // A captured backtrace with the given frame texts (innermost first).
    static Backtrace from_frames(std::vector<std::string> frames) {
        return Backtrace(Status::Captured, std::move(frames));
    }

    Status status() const noexcept { return status_; }
    const std::vector<std::string>& frames() const noexcept { return frames_; }

    // "disabled backtrace", "unsupported backtrace", or one line per frame,
    // "{index right-aligned in 4}: {frame}", without a line break after the last.
    void write_text(std::string& out) const;
    std::string to_string() const;

  private:
    Backtrace(Status status, std::vector<std::string> frames)
        : status_(status), frames_(std::move(frames)) {}

    Status status_;
    std::vector<std::string> frames_;
};

// Whether RAZUVOD_BACKTRACE enables capturing; read from the environment on first use.
bool backtrace_enabled();
// The switch's rule: exactly "1" enables, anything else (or no value) disables.
bool backtrace_switch_enables(const char* value) noexcept;

}  // namespace razuvod
