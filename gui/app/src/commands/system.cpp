#include "commands/system.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engine/notification_center/notification_center.hpp"
#include "facade/engine_slot.hpp"
#include "llm/llm_maps.hpp"
#include "log/log.hpp"
#include "runtime/panic.hpp"
#include "system/reset.hpp"

namespace razuvod::app::commands {
namespace {

constexpr std::string_view TARGET = "razuvod_lib::system";

// How long the shutdown waits for the observers of the notifications the closing loops sent.
constexpr std::chrono::seconds OBSERVERS_BOUND{10};

// Held for a whole shutdown: a second caller returns only once the engine is finished.
std::mutex& shutdown_mutex() {
    static auto* const mutex = new std::mutex();
    return *mutex;
}

// Empties one of the LLM maps; what it held is released after the lock.
template <class Map>
void empty_llm_map(ManagedState& state, std::string_view key) {
    Map* map = state.get<Map>();
    if (map == nullptr) {
        rt::fatal(
            fmt::format("state not managed for field `{}` on command `finalize_system`", key));
    }
    std::unique_lock lock(map->mutex);
    auto held = std::exchange(map->by_model, {});
    lock.unlock();
}

// The shutdown itself, under the shutdown mutex.
bool shut_down_locked(const AppHandle& app, const rt::Clock& clock) {
    empty_llm_map<llm::LlmTaskAssigner>(*app.state, "taskAssigner");
    empty_llm_map<llm::LlmEventSenders>(*app.state, "llmEventSender");

    std::optional<engine::RazuvodEngine> engine = engine::RAZUVOD_ENGINE.take();
    if (!engine) {
        return false;
    }
    engine->cancel_and_wait_microbenches(clock);
    RZ_INFO(TARGET, "Waiting for event loops to finish...");
    std::move(*engine).shutdown(clock);
    // The loops' last notifications are handled on the observers' threads: a closed session
    // is finished and entered in the history there. The process may end once this returns, so
    // their work must be done by then, or it is cut off and the session stays unfinished.
    if (!engine::NotificationCenter::wait_until_observed(clock, OBSERVERS_BOUND)) {
        RZ_WARN(TARGET, "Notification observers still busy after the shutdown");
    }
    return true;
}

}  // namespace

bool shut_down_engine(const AppHandle& app, const rt::Clock& clock) {
    std::lock_guard shutting_down(shutdown_mutex());
    return shut_down_locked(app, clock);
}

void shut_down_engine_left_running(const AppHandle& app) {
    std::lock_guard shutting_down(shutdown_mutex());
    if (engine::RAZUVOD_ENGINE.lock()) {
        shut_down_locked(app, rt::real_clock());
    }
}

namespace bodies {

CommandResult<Unit> finalize_system(AppHandle app_handle) {
    shut_down_engine(app_handle, rt::real_clock());
    return Unit{};
}

void force_exit_system() {
    system::end_process();
}

}  // namespace bodies

}  // namespace razuvod::app::commands
