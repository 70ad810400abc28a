#pragma once

#include "log/event.hpp"

namespace razuvod::log {

// A destination of events. Sinks are called from any thread, possibly concurrently.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(const Event& event) = 0;
    virtual void flush() {}
};

}  // namespace razuvod::log
