#pragma once

#include <functional>

#include "log/sink.hpp"

namespace razuvod::log {

// Calls a function with each event, for example to relay it to another process. Events
// logged by the function itself are not handed back to it (nor to any other hook on that
// thread), so a hook that logs cannot recurse without end; other sinks still get them.
class HookSink final : public Sink {
  public:
    using Hook = std::function<void(const Event&)>;

    explicit HookSink(Hook hook) : hook_(std::move(hook)) {}

    void write(const Event& event) override;

  private:
    Hook hook_;
};

}  // namespace razuvod::log
