#include "log/hook_sink.hpp"

namespace razuvod::log {
namespace {

thread_local bool inside_hook = false;

// Marks the thread as running a hook; clears the mark however the hook ends.
class HookScope {
  public:
    HookScope() { inside_hook = true; }
    ~HookScope() { inside_hook = false; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

}  // namespace

void HookSink::write(const Event& event) {
    if (inside_hook) {
        return;
    }
    HookScope scope;
    hook_(event);
}

}  // namespace razuvod::log
