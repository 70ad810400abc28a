#pragma once

#include <string_view>

#include "log/event.hpp"
#include "log/level.hpp"

namespace razuvod::log {

// A destination of events. Sinks are called from any thread, possibly concurrently.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(const Event& event) = 0;
    virtual void flush() {}

    // The output's own filter, asked after the logger's: whether it writes an event of `level`
    // from `target`. Every event by default.
    virtual bool accepts(Level /*level*/, std::string_view /*target*/) const { return true; }

    // The most verbose level accepts() lets through, so that events no output writes are
    // dropped before they are formatted.
    virtual LevelFilter most_verbose() const { return LevelFilter::Trace; }
};

}  // namespace razuvod::log
