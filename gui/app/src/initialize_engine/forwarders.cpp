#include "initialize_engine/forwarders.hpp"

#include <string_view>
#include <utility>

#include "error_stack/format.hpp"
#include "events/engine_events.hpp"
#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"
#include "services/transcriber_event.hpp"

namespace razuvod::app {
namespace {

constexpr std::string_view TARGET = "razuvod_lib::initialize";

using BackendStatus = engine::transcribe::TranscriberEvent;

events::TranscriberStatus to_transcriber_status(const BackendStatus& status) {
    switch (status.kind()) {
        case BackendStatus::Kind::Ready:
            return events::TranscriberStatus::Ready;
        case BackendStatus::Kind::Transcribing:
            return events::TranscriberStatus::Transcribing;
        case BackendStatus::Kind::Loading:
            return events::TranscriberStatus::Loading;
        case BackendStatus::Kind::Finished:
            return events::TranscriberStatus::Finished;
        case BackendStatus::Kind::Error:
            // The page learns only that the recogniser failed; the error went its own way.
            return events::TranscriberStatus::Error;
    }
    return events::TranscriberStatus::Error;
}

// The emit of a forwarder: a failure (the page closing at quit) costs one event, not the task.
template <class Event>
void forward(const AppHandle& app, const Event& event, std::string_view what) {
    if (auto emitted = events::emit(app, event); !emitted) {
        RZ_WARN(TARGET, "Failed to emit {}: {}", what, emitted.error());
    }
}

// Takes the sender by value so that it is gone once the receiver is there: a kept copy would
// hold the transcriber loop open past the engine's shutdown.
Result<rt::WatchReceiver<BackendStatus>> get_event_receiver(
    engine::TranscriberEventSender transcriber) {
    return engine::get_event_watch_receiver(transcriber);
}

void forward_transcriber_events(const AppHandle& app, engine::TranscriberEventSender transcriber) {
    auto receiver = get_event_receiver(std::move(transcriber));
    if (!receiver) {
        RZ_ERROR(TARGET, "Failed to get transcriber event watch receiver");
        return;
    }
    while (receiver->changed()) {
        const events::TranscriberStatus status =
            to_transcriber_status(receiver->get_and_mark_seen());
        forward(app, events::TranscriberEvent{status}, "TranscriberEvent");
    }
}

void forward_transcriber_state(const AppHandle& app,
                               rt::WatchReceiver<engine::TranscriberState>& receiver) {
    while (receiver.changed()) {
        // A copy, so the transcriber's next publication never waits for this emit.
        const engine::TranscriberState state = receiver.get_and_mark_seen();
        forward(app, events::TranscriberStateEvent{state}, "TranscriberStateEvent");
    }
}

}  // namespace

void spawn_transcriber_event_forwarder(AppHandle app, engine::TranscriberEventSender transcriber,
                                       BackgroundTasks& tasks) {
    tasks.add(rt::spawn("TranscriberEventForwarder",
                        [app = std::move(app), transcriber = std::move(transcriber)]() mutable {
                            forward_transcriber_events(app, std::move(transcriber));
                        }));
}

Result<rt::WatchReceiver<engine::TranscriberState>> get_transcriber_state_receiver(
    engine::TranscriberEventSender transcriber, Location where) {
    return engine::get_state_watch_receiver(transcriber, where);
}

void spawn_transcriber_state_forwarder(AppHandle app,
                                       rt::WatchReceiver<engine::TranscriberState> receiver,
                                       BackgroundTasks& tasks) {
    tasks.add(rt::spawn("TranscriberStateForwarder",
                        [app = std::move(app), receiver = std::move(receiver)]() mutable {
                            forward_transcriber_state(app, receiver);
                        }));
}

}  // namespace razuvod::app
