#pragma once

#include <cstdio>
#include <memory>

#include "log/sink.hpp"

namespace spdlog::sinks {
class sink;
}

namespace razuvod::log {

// Writes events as lines to a terminal stream, with the level coloured when asked.
class TerminalSink final : public Sink {
  public:
    TerminalSink(std::FILE* out, bool colour);
    ~TerminalSink() override;

    // Standard error, coloured unless NO_COLOR is set.
    static std::shared_ptr<TerminalSink> standard_error();

    void write(const Event& event) override;
    void flush() override;

  private:
    std::unique_ptr<spdlog::sinks::sink> sink_;
};

// Whether terminal output may carry colour codes: not when NO_COLOR is set.
bool colour_allowed_by_env();

}  // namespace razuvod::log
