#include "transcript/observer/instance_observer.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key_view.hpp"
#include "events/proofread_events.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "log/log.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/history_updated.hpp"
#include "transcript/history/log_target.hpp"

namespace razuvod::app::transcript {
namespace {

using Notification = engine::NotificationType;

// Keeps the first error; later ones are chained to it.
void keep_error(std::optional<ErrorStack>& kept, ErrorStack error) {
    kept = kept ? std::move(*kept).chain(std::move(error)) : std::move(error);
}

Result<void> failed_with(std::optional<ErrorStack> error) {
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return {};
}

// How completing one session went: whether its history row was written, and what failed.
struct Completion {
    bool entered_in_history = false;
    std::optional<ErrorStack> error;
};

// Finishes the session in the manager (end time, saved data, history row, released). When that
// fails for a session still held, the row is written and the session released all the same,
// the later errors chained to the first.
Completion complete_session(engine::TranscriptManager& history, std::string_view session_id) {
    Result<engine::TranscriptSession> finished = history.finish_session(session_id);
    if (finished) {
        RZ_INFO(LOG_TARGET, "Session finished successfully");
        return {.entered_in_history = true, .error = std::nullopt};
    }
    Completion completion{.entered_in_history = false, .error = std::move(finished.error())};
    if (history.get_session(session_id) == nullptr) {
        return completion;
    }
    if (Result<void> written = history.write_session_history(session_id); written) {
        completion.entered_in_history = true;
    } else {
        keep_error(completion.error, std::move(written.error()));
    }
    if (auto released = history.dispose_session(session_id); !released) {
        keep_error(completion.error, std::move(released.error()));
    }
    return completion;
}

// The length of a session read from files whose inputs did not say how much they captured: its
// time line is the files' audio, so it lasts until its last row ends there, however long the
// read and the transcription took on the clock. Nothing when an input was live, when no row was
// made, or when the loop cannot say.
std::optional<std::chrono::seconds> file_session_length(
    const engine::TranscriptInstanceEventSender& sender) {
    const Result<std::vector<engine::AudioDeviceInfo>> devices = engine::get_audio_devices(sender);
    if (!devices || devices->empty() ||
        !std::ranges::all_of(*devices, [](const engine::AudioDeviceInfo& device) {
            return device.device_type == engine::AudioDeviceType::File;
        })) {
        return std::nullopt;
    }
    const Result<double> last_end = engine::get_duration_seconds(sender);
    if (!last_end || !(*last_end > 0.0)) {
        return std::nullopt;
    }
    // Whole seconds, truncated as a clock duration is.
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::duration<double>(*last_end));
}

}  // namespace

Result<void> TranscriptInstanceObserver::notify(const Notification& notification) {
    if (Result<void> handled = handle(notification); !handled) {
        engine::RazuvodEngineErrorCollector::static_collect(
            std::move(handled.error()).add_caller());
    }
    return {};
}

void TranscriptInstanceObserver::on_lagged(std::uint64_t /*missed*/) {
    if (Result<void> swept = finish_unnamed_sessions(); !swept) {
        engine::RazuvodEngineErrorCollector::static_collect(std::move(swept.error()).add_caller());
    }
}

Result<void> TranscriptInstanceObserver::handle(const Notification& notification) {
    if (const auto* ended = notification.get_if<Notification::AudioPipelinesEnded>()) {
        return on_pipelines_ended(*ended);
    }
    if (const auto* closed = notification.get_if<Notification::InstanceClosed>()) {
        return on_instance_closed(*closed);
    }
    if (const auto* status = notification.get_if<Notification::ProofreadStatusChanged>()) {
        return events::emit(
            app_,
            events::TranscriptProofreadStatusEvent{
                .instance_key = engine::TranscriptInstanceKeyView::from_key(status->instance_key),
                .transcription_id = status->transcription_id,
                .status = status->status,
                .message = status->message,
                .revision_id = status->revision_id,
                .eta_ms = status->eta});
    }
    if (const auto* diff = notification.get_if<Notification::ProofreadDiff>()) {
        const json::UtcTime generated_at = diff->generated_at.value_or(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(now_().instant));
        return events::emit(
            app_,
            events::TranscriptProofreadDiffEvent{
                .instance_key = engine::TranscriptInstanceKeyView::from_key(diff->instance_key),
                .revision_id = diff->revision_id,
                .sequence = diff->sequence,
                .total_sequences = diff->total_sequences,
                .is_final = diff->is_final,
                .base_text_kind = diff->base_text_kind,
                .diff = diff->diff,
                .generated_at = generated_at});
    }
    return {};
}

Result<void> TranscriptInstanceObserver::on_pipelines_ended(
    const Notification::AudioPipelinesEnded& ended) {
    HistoryState* state = app_.state->get<HistoryState>();
    if (state == nullptr || !ended.history_session_id) {
        return {};
    }
    const std::string& session_id = *ended.history_session_id;
    std::string title;
    {
        const HistoryState::ReadGuard history = state->read();
        const engine::TranscriptSession* session = history->get_session(session_id);
        if (session == nullptr) {
            return {};
        }
        title = session->title;
    }
    RZ_INFO(LOG_TARGET, "Finishing session with title: {}", title);

    const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
    const std::optional<engine::TranscriptInstanceEventSender> sender =
        slot ? slot->transcript_instance(ended.instance_key) : std::nullopt;
    {
        const HistoryState::WriteGuard history = state->write();
        if (engine::TranscriptSession* session = history->get_session_mut(session_id)) {
            // A session lasts as long as its audio, whether or not anything was said in it;
            // the clock counts pauses and a file's read, which the audio does not.
            if (!session->duration && ended.audio_length > std::chrono::nanoseconds::zero()) {
                session->duration =
                    std::chrono::duration_cast<std::chrono::seconds>(ended.audio_length);
            }
            if (sender && !session->duration) {
                session->duration = file_session_length(*sender);
            }
            // The end of the capture is the end of the recording, whether or not its loop can
            // still be asked or the recount succeeds: otherwise the session would end only when
            // it is closed, with the time it stayed open counted as recorded.
            session->mark_finished(now_());
            // The loop counted its database as it announced the end: by now it may be gone, as
            // it is at shutdown, when the engine no longer lends its senders.
            if (ended.counts) {
                session->set_counts(*ended.counts);
            } else if (sender) {
                RZ_TRY(session->update_statistics(*sender));
                RZ_INFO(LOG_TARGET, "Session statistics updated successfully");
            }
        }
    }
    return emit_history_updated(app_);
}

Result<void> TranscriptInstanceObserver::on_instance_closed(
    const Notification::InstanceClosed& closed) {
    HistoryState* state = app_.state->get<HistoryState>();
    if (state == nullptr || !state->read()->has_active_session()) {
        return {};
    }
    RZ_INFO(LOG_TARGET, "Finishing session: {}", closed.history_session_id.value_or("<unknown>"));
    if (!closed.history_session_id) {
        return {};
    }
    const HistoryState::WriteGuard history = state->write();
    // The row keeps what the database held as the loop ended, whatever was counted before.
    if (engine::TranscriptSession* session = history->get_session_mut(*closed.history_session_id);
        session != nullptr && closed.counts) {
        session->set_counts(*closed.counts);
    }
    Completion completion = complete_session(*history, *closed.history_session_id);
    if (completion.entered_in_history) {
        if (Result<void> emitted = emit_history_updated(app_); !emitted) {
            keep_error(completion.error, std::move(emitted.error()));
        }
    }
    return failed_with(std::move(completion.error));
}

Result<void> TranscriptInstanceObserver::finish_unnamed_sessions() {
    HistoryState* state = app_.state->get<HistoryState>();
    if (state == nullptr || !state->read()->has_active_session()) {
        return {};
    }
    const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
    std::unordered_set<std::string> named;
    if (slot) {
        for (const engine::TranscriptInstanceKey key : slot->get_all_transcript_instance_keys()) {
            const auto sender = slot->transcript_instance(key);
            if (!sender) {
                continue;
            }
            // A loop that cannot answer any more names no session it keeps open.
            if (auto session_id = engine::history_session_id(*sender); session_id && *session_id) {
                named.insert(std::move(**session_id));
            }
        }
    }
    const HistoryState::WriteGuard history = state->write();
    bool entered_any = false;
    std::optional<ErrorStack> error;
    for (const std::string& session_id : history->active_session_ids()) {
        if (named.contains(session_id)) {
            continue;
        }
        RZ_INFO(LOG_TARGET, "Finishing session: {}", session_id);
        Completion completion = complete_session(*history, session_id);
        entered_any = entered_any || completion.entered_in_history;
        if (completion.error) {
            keep_error(error, std::move(*completion.error));
        }
    }
    if (entered_any) {
        if (Result<void> emitted = emit_history_updated(app_); !emitted) {
            keep_error(error, std::move(emitted.error()));
        }
    }
    return failed_with(std::move(error));
}

void add_instance_observers(const AppHandle& app) {
    engine::NotificationCenter::add_observer(std::make_unique<TranscriptInstanceObserver>(app));
}

}  // namespace razuvod::app::transcript
