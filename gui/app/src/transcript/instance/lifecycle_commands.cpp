#include "transcript/instance/lifecycle_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "facade/engine_slot.hpp"
#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"
#include "llm_postprocess_cancel/postprocess_control_lock.hpp"
#include "runtime/select.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/instance/instance_command.hpp"

namespace razuvod::app::commands::bodies {

using engine::TranscriptInstanceEventSender;

namespace {

// The instance's pipelines are still at work: after 停止 a pipeline ends only once the
// transcriber has answered its last batch and the rows of that batch are stored.
bool pipelines_at_work(TranscriptInstanceState state) {
    return state == TranscriptInstanceState::Transcribing ||
           state == TranscriptInstanceState::Pausing;
}

// Waits until the instance's pipelines have ended. Without an engine or an instance, or once
// the instance's loop has ended, there is nothing to wait for. Stop-aware.
void wait_for_transcription(engine::TranscriptInstanceKey key) {
    std::optional<TranscriptInstanceEventSender> instance;
    {
        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        if (!slot) {
            return;
        }
        instance = slot->transcript_instance(key);
    }
    if (!instance) {
        return;
    }
    auto watched = engine::get_instance_state_watch(*instance);
    if (!watched) {
        return;
    }
    engine::TranscriptInstanceStateReceiver& state = *watched;
    while (pipelines_at_work(state.get_and_mark_seen())) {
        rt::select_biased({state.when_changed()});
        if (!state.has_changed()) {
            return;  // the instance's loop has ended
        }
    }
}

}  // namespace

CommandResult<bool> transcript_instance_is_alive(TranscriptInstanceKeyView key) {
    return process_result_async([&]() -> Result<bool> {
        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        if (!slot) {
            return fail(Error::engine_not_initialized());
        }
        const std::optional<TranscriptInstanceEventSender> sender =
            slot->transcript_instance(key.to_key());
        return sender && !engine::is_finished(*sender);
    });
}

CommandResult<bool> transcript_instance_is_task_alive(TranscriptInstanceKeyView key) {
    return process_result_async([&] {
        return with_transcript_instance(key, EngineLockSpan::Held,
                                        [](const TranscriptInstanceEventSender& sender) {
                                            return engine::has_instance_task_assigner(sender);
                                        });
    });
}

CommandResult<TranscriptInstanceState> transcript_instance_get_state(
    TranscriptInstanceKeyView key) {
    return process_result_async([&] {
        return with_transcript_instance(
            key, EngineLockSpan::Held,
            [](const TranscriptInstanceEventSender& sender) -> Result<TranscriptInstanceState> {
                return RZ_TRY(engine::get_instance_state_watch(sender)).get();
            });
    });
}

CommandResult<Text> transcript_instance_get_title(HistoryState& state,
                                                  TranscriptInstanceKeyView key) {
    return process_result_async([&] {
        return with_transcript_instance(
            key, EngineLockSpan::Held,
            [&](const TranscriptInstanceEventSender& sender) -> Result<Text> {
                const std::optional<std::string> session_id =
                    RZ_TRY(engine::history_session_id(sender));
                if (!session_id) {
                    return fail(Error::key_not_found());
                }
                const HistoryState::ReadGuard history = state.read();
                const engine::TranscriptSession* session = history->get_session(*session_id);
                if (session == nullptr) {
                    return fail(Error::key_not_found());
                }
                return session->title;
            });
    });
}

CommandResult<List<TranscriptDataV1>> transcript_instance_get_all_transcript_data(
    TranscriptInstanceKeyView key) {
    return process_result_async([&] {
        return with_transcript_instance(key, EngineLockSpan::Released,
                                        [](const TranscriptInstanceEventSender& sender) {
                                            return engine::get_all_transcriptions(sender);
                                        });
    });
}

CommandResult<List<TranscriptSummaryV1>> transcript_instance_get_all_summaries(
    TranscriptInstanceKeyView key) {
    return process_result_async([&] {
        return with_transcript_instance(key, EngineLockSpan::Released,
                                        [](const TranscriptInstanceEventSender& sender) {
                                            return engine::get_all_transcript_summaries(sender);
                                        });
    });
}

CommandResult<Unit> transcript_instance_postprocess(TranscriptInstanceKeyView key) {
    return process_result_async([&] {
        return with_transcript_instance(
            key, EngineLockSpan::Released,
            [](const TranscriptInstanceEventSender& sender) -> Result<Unit> {
                RZ_TRY(engine::request_postprocess(sender));
                return Unit{};
            });
    });
}

CommandResult<Unit> transcript_instance_finalize(HistoryState& state,
                                                 TranscriptInstanceKeyView key) {
    return process_result_async([&]() -> Result<Unit> {
        // Held to the close, so that a restart of the LLM tasks either ran before and is waited
        // for, or finds the instance closed; stopping the tasks still ends the wait.
        const PostprocessControlLock::Guard controlling(key.to_key(),
                                                        PostprocessControlLock::Use::Close);
        // Closing first would drop the rows of the audio still queued for transcription, and
        // make the LLM tasks drop their last pass: the final summary and the last proofreads
        // and translations.
        wait_for_transcription(key.to_key());
        RZ_TRY(wait_for_transcript_llm_postprocess(key.to_key()));
        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        if (!slot) {
            return Unit{};
        }
        // A loop that has closed its queue is closed without a recount.
        if (const std::optional<TranscriptInstanceEventSender> sender =
                slot->transcript_instance(key.to_key())) {
            const std::optional<std::string> session_id =
                RZ_TRY(engine::history_session_id(*sender));
            if (session_id) {
                const HistoryState::WriteGuard history = state.write();
                if (engine::TranscriptSession* session = history->get_session_mut(*session_id)) {
                    RZ_TRY(session->update_statistics(*sender));
                }
            }
        }
        RZ_TRY(slot->close_transcript_instance(key.to_key()));
        return Unit{};
    });
}

}  // namespace razuvod::app::commands::bodies
