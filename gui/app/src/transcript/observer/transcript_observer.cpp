/*
 * Turns the engine's summary notifications into UI events and into flags that can be queried
 * later. Registration creates two flag maps, one for running summaries and one for final ones, and
 * shares each between the application state and the observer. Every map has its own mutex, which
 * covers the observer's writes and the queries' reads.
 */
#include "transcript/observer/transcript_observer.hpp"

#include "engine/slot_key_view.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"

namespace razuvod::app::transcript {
namespace {

using Notification = engine::NotificationType;

template <class Event>
void emit_for(const AppHandle& app, const engine::TranscriptInstanceKey& key) {
    // The event is built from the key view alone. The cast drops the result on purpose, so that a
    // failed emission cannot keep the caller from writing its flag.
    static_cast<void>(events::emit(app, Event{engine::TranscriptInstanceKeyView::from_key(key)}));
}

}  // namespace

void SummarizingFlags::set(const engine::TranscriptInstanceKey& key, bool summarizing) {
    std::lock_guard lock(mutex);
    // Adds the entry at first sight and overwrites it afterwards. Starts are not counted: after
    // two starts, one finish already clears the flag.
    flags[key] = summarizing;
}

bool SummarizingFlags::get(const engine::TranscriptInstanceKey& key) {
    std::lock_guard lock(mutex);
    const auto found = flags.find(key);
    // Looking up with `find` adds no entry for a key that was merely asked about.
    return found != flags.end() && found->second;
}

Result<void> TranscriptObserver::notify(const engine::NotificationType& notification) {
    if (const auto* started = notification.get_if<Notification::SummarizingStarted>()) {
        emit_for<events::TranscriptSummarizeStartEvent>(app_, started->instance_key);
        summarizing_->set(started->instance_key, true);
    } else if (const auto* finished = notification.get_if<Notification::SummarizingFinished>()) {
        emit_for<events::TranscriptSummarizeFinishedEvent>(app_, finished->instance_key);
        summarizing_->set(finished->instance_key, false);
    } else if (const auto* final_started =
                   notification.get_if<Notification::FinalSummarizingStarted>()) {
        emit_for<events::TranscriptFinalSummarizeStartEvent>(app_, final_started->instance_key);
        final_summarizing_->set(final_started->instance_key, true);
    } else if (const auto* final_finished =
                   notification.get_if<Notification::FinalSummarizingFinished>()) {
        emit_for<events::TranscriptFinalSummarizeFinishedEvent>(app_, final_finished->instance_key);
        final_summarizing_->set(final_finished->instance_key, false);
    }
    // Notifications of other types end up here without any effect.
    return {};
}

void add_observers_for_transcript(const AppHandle& app) {
    auto summarizing = std::make_shared<SummarizingFlags>();
    auto final_summarizing = std::make_shared<FinalSummarizingFlags>();
    // The state gets copies of the pointers, so it must be served before the moves below empty
    // them; both sides then see the same maps.
    app.state->manage(summarizing);
    app.state->manage(final_summarizing);
    engine::NotificationCenter::add_observer(std::make_unique<TranscriptObserver>(
        app, std::move(summarizing), std::move(final_summarizing)));
}

}  // namespace razuvod::app::transcript
