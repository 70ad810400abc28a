#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "engine/event_loop/audio_pipeline_event.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/summary_save_lock.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance_requests.hpp"
#include "engine/event_loop/transcript_instance_state.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/watch.hpp"
#include "transcript_data/instance/session_counts.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {

// The value an `execute` function produced, of any type that can move between threads. The
// caller's side unboxes it as the type its function fixed.
class ExecuteAnswer {
  public:
    ExecuteAnswer() = default;

    template <class T>
    static ExecuteAnswer of(T value) {
        return ExecuteAnswer(new T(std::move(value)), &typeid(T),
                             [](void* boxed) { delete static_cast<T*>(boxed); });
    }

    // The boxed value; T is the type it was boxed as.
    template <class T>
    T take() && {
        return std::move(*static_cast<T*>(unbox(typeid(T))));
    }

  private:
    using Deleter = void (*)(void*);
    ExecuteAnswer(void* value, const std::type_info* type, Deleter deleter)
        : value_(value, deleter), type_(type) {}

    // The value's address; a type other than the boxed one is a programming error.
    void* unbox(const std::type_info& type) const;

    std::unique_ptr<void, Deleter> value_{nullptr, [](void*) {}};
    const std::type_info* type_ = nullptr;
};

// A function run on the session's loop with the instance for changing.
using ExecuteFunction = std::move_only_function<Result<ExecuteAnswer>(TranscriptInstance&)>;

// The requests whose reply types have commas in them.
using TranscriptionTextPairs = std::vector<std::pair<std::int64_t, std::string>>;
using TranscriptionVariantPairs = std::vector<std::pair<std::int64_t, TranscriptTextVariantV1>>;

// A reading end of a session's run state.
using TranscriptInstanceStateReceiver = rt::WatchReceiver<TranscriptInstanceState>;

}  // namespace razuvod::engine

// The requests that run one operation of TranscriptInstance each, in its declaration order: the
// loop runs the operation of the caller's name with the request's arguments and answers what
// it returns (see loop_requests.hpp for the columns).
#define RZ_TRANSCRIPT_INSTANCE_OPERATIONS(X, loop)                                               \
    X(loop, SetHistorySessionId, set_history_session_id, void, (std::optional<std::string>, id)) \
    X(loop, HistorySessionId, history_session_id, std::optional<std::string>)                    \
    X(loop, SetUserDataSaveDirectory, set_user_data_save_directory, void,                        \
      (std::optional<std::filesystem::path>, directory))                                         \
    X(loop, GetSaveDirectory, get_save_directory, std::optional<std::filesystem::path>)          \
    X(loop, GetAudioDeviceNames, get_audio_device_names, std::vector<std::string>)               \
    X(loop, GetAudioDevices, get_audio_devices, std::vector<AudioDeviceInfo>)                    \
    X(loop, AddAudioDeviceInfo, add_audio_device_info, void, (AudioDeviceInfo, device))          \
    X(loop, SetAudioDeviceSourcePath, set_audio_device_source_path, void,                        \
      (std::uint64_t, position), (std::filesystem::path, path))                                  \
    X(loop, GetAudioDeviceSourcePath, get_audio_device_source_path,                              \
      std::optional<std::filesystem::path>, (std::uint64_t, position))                           \
    X(loop, Insert, insert, InsertedInfo, (TranscriptDataV1, data))                              \
    X(loop, InsetSegment, inset_segment, void, (std::int64_t, transcription_id),                 \
      (SegmentV1, segment))                                                                      \
    X(loop, AddSegmentTextVariant, add_segment_text_variant, void, (std::int64_t, segment_id),   \
      (SegmentTextVariantV1, variant))                                                           \
    X(loop, GetAllTranscriptionTextVariantsByLangLatest,                                         \
      get_all_transcription_text_variants_by_lang_latest, TranscriptionTextPairs,                \
      (TextVariantType, variant_type), (std::string, lang))                                      \
    X(loop, GetAllTranscriptionTextVariantsLatest, get_all_transcription_text_variants_latest,   \
      TranscriptionVariantPairs, (TextVariantType, variant_type))                                \
    X(loop, GetSegments, get_segments, std::vector<SegmentV1>, (std::int64_t, transcription_id)) \
    X(loop, AddSpeakerProbabilities, add_speaker_probabilities, void,                            \
      (std::int64_t, transcription_id), (std::vector<SpeakerProbV1>, candidates))                \
    X(loop, GetEmbedding, get_embedding, std::optional<std::vector<float>>,                      \
      (std::int64_t, embedding_id))                                                              \
    X(loop, ExportSpeakerEmbeddingToStore, export_speaker_embedding_to_store, void,              \
      (std::int64_t, speaker_id))                                                                \
    X(loop, GetAllTranscriptionsMergeShortSegment, get_all_transcriptions_merge_short_segment,   \
      std::vector<TranscriptDataV1>)                                                             \
    X(loop, GetAllTranscriptions, get_all_transcriptions, std::vector<TranscriptDataV1>)         \
    X(loop, GetTranscriptionsAfterTargetId, get_transcriptions_after_target_id,                  \
      std::vector<TranscriptDataV1>, (std::int64_t, target_id))                                  \
    X(loop, GetTranscription, get_transcription, TranscriptDataV1, (std::int64_t, id))           \
    X(loop, GetTranscriptionsLen, get_transcriptions_len, std::int64_t)                          \
    X(loop, GetSegmentsLen, get_segments_len, std::int64_t)                                      \
    X(loop, GetSpeakersLen, get_speakers_len, std::int64_t)                                      \
    X(loop, NewSpeaker, new_speaker, void, (SpeakerV1, speaker))                                 \
    X(loop, NewSpeakerForTranscriptionId, new_speaker_for_transcription_id, std::int64_t,        \
      (SpeakerV1, speaker), (std::int64_t, transcription_id))                                    \
    X(loop, PreAddSpeakerName, pre_add_speaker_name, std::int64_t, (SpeakerV1, speaker))         \
    X(loop, PreNewSpeakerWithEmbeddingId, pre_new_speaker_with_embedding_id, void,               \
      (SpeakerV1, speaker), (std::int64_t, embedding_id))                                        \
    X(loop, AddEmbedding, add_embedding, std::int64_t, (std::vector<float>, embedding),          \
      (float, weight))                                                                           \
    X(loop, IsSpeakerExists, is_speaker_exists, bool, (std::string, name))                       \
    X(loop, GetSpeakerId, get_speaker_id, std::int64_t, (std::string, name))                     \
    X(loop, GetChunkSpeaker, get_chunk_speaker, SpeakerId, (std::int64_t, chunk_id))             \
    X(loop, GetTranscriptionIdFromEmbeddingId, get_transcription_id_from_embedding_id,           \
      std::optional<std::int64_t>, (std::int64_t, embedding_id))                                 \
    X(loop, GetAllSpeakers, get_all_speakers, std::vector<SpeakerV1>)                            \
    X(loop, ChangeSpeakerName, change_speaker_name, void, (std::int64_t, speaker_id),            \
      (std::string, name))                                                                       \
    X(loop, DeleteSpeaker, delete_speaker, void, (std::int64_t, speaker_id))                     \
    X(loop, ChangeSpeaker, change_speaker, void, (std::int64_t, transcription_id),               \
      (std::int64_t, speaker_id))                                                                \
    X(loop, SetSpeakerColor, set_speaker_color, void, (std::int64_t, speaker_id),                \
      (SQLColor, color))                                                                         \
    X(loop, AddTranscriptSummary, add_transcript_summary, std::int64_t,                          \
      (TranscriptSummaryV1, summary))                                                            \
    X(loop, ReplaceTranscriptSummariesByFinality, replace_transcript_summaries_by_finality,      \
      std::vector<TranscriptSummaryV1>, (bool, is_final),                                        \
      (std::vector<TranscriptSummaryV1>, summaries))                                             \
    X(loop, SaveFinalTranscriptSummary, save_final_transcript_summary, std::int64_t,             \
      (std::string, summary), (std::int64_t, time))                                              \
    X(loop, GetAllTranscriptSummaries, get_all_transcript_summaries,                             \
      std::vector<TranscriptSummaryV1>)                                                          \
    X(loop, GetDurationSeconds, get_duration_seconds, double)                                    \
    X(loop, GetStatistics, get_statistics, TranscriptStatistics)                                 \
    X(loop, ExportTranscript, export_transcript, void, (std::filesystem::path, path),            \
      (TranscriptExportConfig, config))                                                          \
    X(loop, ExportSummaries, export_summaries, void, (std::filesystem::path, path),              \
      (TranscriptSummaryExportConfig, config))

// The requests that concern the loop rather than the database, handled by the loop's state.
#define RZ_TRANSCRIPT_INSTANCE_LOOP_REQUESTS(X, loop)                                    \
    X(loop, AddTranscriberDataHandler, add_transcriber_data_handler, void,               \
      (std::unique_ptr<TranscriberDataHandler>, handler))                                \
    /* Raises the post-process signal and announces it. */                               \
    X(loop, RequestPostprocess, request_postprocess, void)                               \
    /* Answers, reports Closed, then the loop finishes; callers use close(). */          \
    X(loop, Close, close_loop, void)                                                     \
    /* Runs the function on the loop; callers use execute(). */                          \
    X(loop, Execute, execute_boxed, ExecuteAnswer, (ExecuteFunction, function))          \
    X(loop, GetPostprocessEventReceiver, get_postprocess_event_receiver, SignalReceiver) \
    /* Answers, then reports Transcribing. */                                            \
    X(loop, AddAudioPipelineSender, add_audio_pipeline_sender, void,                     \
      (TranscriptAudioPipelineEventSender, pipeline))                                    \
    /* Only a pipeline the session holds is removed; its last one reports Stopping. */   \
    X(loop, RemoveAudioPipelineSender, remove_audio_pipeline_sender, void,               \
      (TranscriptAudioPipelineKey, pipeline_key))                                        \
    X(loop, GetInstanceTaskAssigner, get_instance_task_assigner, TaskAssigner,           \
      (std::optional<std::string>, name))                                                \
    X(loop, HasInstanceTaskAssigner, has_instance_task_assigner, bool)                   \
    X(loop, GetInstanceStateWatch, get_instance_state_watch, TranscriptInstanceStateReceiver)

#define RZ_TRANSCRIPT_INSTANCE_REQUESTS(X, loop) \
    RZ_TRANSCRIPT_INSTANCE_OPERATIONS(X, loop)   \
    RZ_TRANSCRIPT_INSTANCE_LOOP_REQUESTS(X, loop)

namespace razuvod::engine {

// The requests of a session's loop: one per operation of TranscriptInstance, then the loop's
// own. A request that cannot reach the loop fails with NotAvailable("Instance").
struct TranscriptInstanceEvent {
    static constexpr std::string_view SERVICE = "Instance";
    RZ_LOOP_REQUEST_TYPES(RZ_TRANSCRIPT_INSTANCE_REQUESTS)
    Request request;
};

// The data that travels with every copy of a session loop's sender.
struct TranscriptInstanceEventData {
    TranscriptInstanceKey key;
    // Taken on the callers' side around a summary save; a new lock per loop.
    SummarySaveLock summary_save_lock;
};

using TranscriptInstanceEventSender =
    InstanceEventSender<TranscriptInstanceEvent, TranscriptInstanceEventData>;

// The loop of one open session: the only user of its TranscriptInstance while the session is
// open. It serves one request at a time, reports the session's run state in a watched value,
// and goes on serving when its last lease is released (the session is then Finished). It ends
// on a close request, or when every sender is gone; its finishing announces the end of the
// pipelines it still holds (AudioPipelinesEnded), then InstanceClosed.
class TranscriptInstanceEventLoopState {
  public:
    static TranscriptInstanceEventLoopState create(TranscriptInstance instance,
                                                   TranscriptInstanceKey key);

    // Starts the session's audio-pipeline observer on the notification bus, holding a copy of
    // the loop's sender.
    Result<void> init(const TranscriptInstanceEventSender& sender);
    bool accept(TranscriptInstanceEvent event, rt::MailboxReceiver<TranscriptInstanceEvent>&,
                TaskAssignerCounter& counter);
    // A count of 0 marks the session Finished and announces it; the loop goes on.
    bool on_task_assigner_counter_changed(TaskAssignerCounter& counter);
    rt::JoinHandle<void> finish();

    RZ_LOOP_HANDLER_DECLARATIONS(RZ_TRANSCRIPT_INSTANCE_LOOP_REQUESTS, TranscriptInstanceEvent)

  private:
    TranscriptInstanceEventLoopState(TranscriptInstance instance, TranscriptInstanceKey key);

    void write_state(TranscriptInstanceState state);
    // Adds what the pipeline captured to the session's audio length.
    void count_audio_of(const TranscriptAudioPipelineEventSender& pipeline);
    // Announces that the session's pipelines have ended, with its audio length and counts.
    void announce_pipelines_ended();
    // The counts of a session's database, for the history row of the session it names; none
    // without a session, or when they cannot be read (the error goes to the collector).
    std::optional<SessionCounts> final_counts();

    TranscriptInstance instance_;
    std::vector<TranscriptAudioPipelineEventSender> audio_pipeline_senders_;
    // The longest audio a removed pipeline had captured.
    std::chrono::nanoseconds audio_length_{};
    // The post-process signal: its writing end and a reading end kept for handing out copies.
    rt::Watch<std::monostate> postprocess_{std::monostate{}};
    TranscriptInstanceKey key_;
    // The run state, kept the same way.
    rt::Watch<TranscriptInstanceState> state_{TranscriptInstanceState::Idle};
    // The run state a request reports once its answer is sent.
    std::optional<TranscriptInstanceState> state_after_reply_;
};

// The requests on the caller's side: each queues its request (waiting for room) and waits for
// the answer. After the loop has ended they fail with NotAvailable("Instance"); a request the
// finishing loop dropped fails with the runtime's receive error.
RZ_LOOP_CALLER_DECLARATIONS(RZ_TRANSCRIPT_INSTANCE_REQUESTS, TranscriptInstanceEventSender)

// Asks the loop to close and waits for its answer; a loop that has already ended counts as
// closed.
Result<void> close(const TranscriptInstanceEventSender& sender,
                   Location where = std::source_location::current());

// Whether the loop has ended; never waits.
inline bool is_finished(const TranscriptInstanceEventSender& sender) {
    return sender.is_closed();
}

// Holds the session's summary-save lock until the guard is dropped; the loop is not involved.
inline SummarySaveLock::Guard lock_summary_save(const TranscriptInstanceEventSender& sender) {
    return sender.data().summary_save_lock.lock();
}

// Runs `function` on the session's loop with the instance for changing and answers what it
// returns, Result<T>; its error comes back with the loop's location added.
template <class Function>
auto execute(const TranscriptInstanceEventSender& sender, Function function,
             Location where = std::source_location::current())
    -> std::invoke_result_t<Function&, TranscriptInstance&> {
    using Answer = typename std::invoke_result_t<Function&, TranscriptInstance&>::value_type;
    auto boxed = execute_boxed(
        sender,
        [function =
             std::move(function)](TranscriptInstance& instance) mutable -> Result<ExecuteAnswer> {
            auto outcome = function(instance);
            if (!outcome) {
                return std::unexpected(std::move(outcome.error()));
            }
            if constexpr (std::is_void_v<Answer>) {
                return ExecuteAnswer{};
            } else {
                return ExecuteAnswer::of<Answer>(std::move(*outcome));
            }
        },
        where);
    if (!boxed) {
        return std::unexpected(std::move(boxed.error()));
    }
    if constexpr (std::is_void_v<Answer>) {
        return {};
    } else {
        return std::move(*boxed).template take<Answer>();
    }
}

// The requests the background-task loops and the engine's observers make, over this sender.
SharedInstanceRequests make_instance_requests(TranscriptInstanceEventSender sender);

}  // namespace razuvod::engine
