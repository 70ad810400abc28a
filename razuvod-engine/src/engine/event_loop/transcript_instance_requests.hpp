#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/event_loop/summary_save_lock.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/watch.hpp"
#include "transcript_data/data/text_variant.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::engine {

// A watched value without content: each write is one signal; several writes before a reader
// looks are one change.
using SignalSender = rt::WatchSender<std::monostate>;
using SignalReceiver = rt::WatchReceiver<std::monostate>;

// What the background-task loops and the engine's notification observers ask of a
// transcript-instance loop, over that loop's sender (make_instance_requests in
// transcript_instance.hpp). Each request waits for the instance's answer; a request that cannot
// reach the loop fails with NotAvailable, a reply the loop drops with the runtime's receive
// error. Copies of the sender are shared through a shared pointer.
class TranscriptInstanceRequests {
  public:
    virtual ~TranscriptInstanceRequests() = default;

    // The key the instance is registered under, carried by its sender.
    virtual TranscriptInstanceKey instance_key() const = 0;

    // Whether the instance loop has stopped receiving.
    virtual bool is_closed() const = 0;

    // A lease named `name` on the instance loop.
    virtual Result<TaskAssigner> get_instance_task_assigner(std::string name) const = 0;

    // A reading end of the instance's post-process signal.
    virtual Result<SignalReceiver> get_postprocess_event_receiver() const = 0;

    // One stored transcription with its segments.
    virtual Result<TranscriptDataV1> get_transcription(std::int64_t transcription_id) const = 0;

    // Removes the audio pipeline's sender from the instance if it holds it; an instance that
    // removes its last pipeline announces AudioPipelinesEnded.
    virtual Result<void> remove_audio_pipeline_sender(
        TranscriptAudioPipelineKey pipeline_key) const = 0;

    // Every transcription that has segments, with them, ordered by its earliest start.
    virtual Result<std::vector<TranscriptDataV1>> get_all_transcriptions() const = 0;

    // Every stored summary.
    virtual Result<std::vector<TranscriptSummaryV1>> get_all_transcript_summaries() const = 0;

    // Stores an intermediate summary as a new row; answers its id.
    virtual Result<std::int64_t> add_transcript_summary(TranscriptSummaryV1 summary) const = 0;

    // Keeps one final summary: updates the newest final row (or inserts one) and deletes the
    // other final rows; answers the row's id.
    virtual Result<std::int64_t> save_final_transcript_summary(std::string summary,
                                                               std::int64_t time) const = 0;

    // Replaces every summary row of that finality with `summaries` in one transaction; answers
    // them with their new ids, in order.
    virtual Result<std::vector<TranscriptSummaryV1>> replace_transcript_summaries_by_finality(
        bool is_final, std::vector<TranscriptSummaryV1> summaries) const = 0;

    // The folder of the session's own files, when it has one.
    virtual Result<std::optional<std::filesystem::path>> get_save_directory() const = 0;

    // Holds the session's summary-save lock until the guard is dropped.
    virtual SummarySaveLock::Guard lock_summary_save() const = 0;

    // Every transcription that has segments and an id of at least `target_id`, with them,
    // ordered by its earliest start.
    virtual Result<std::vector<TranscriptDataV1>> get_transcriptions_after_target_id(
        std::int64_t target_id) const = 0;

    // Stores a text variant of the transcription as a new row.
    virtual Result<void> add_transcription_text_variant(std::int64_t transcription_id,
                                                        TranscriptTextVariantV1 variant) const = 0;
};

using SharedInstanceRequests = std::shared_ptr<const TranscriptInstanceRequests>;

}  // namespace razuvod::engine
