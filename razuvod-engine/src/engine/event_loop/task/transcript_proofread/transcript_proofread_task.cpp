/*
 * Runs the proofreading passes over a recording's transcriptions. A pass queries the instance from
 * a moving start id, drops what already has a stored variant, and for each one left builds the
 * input texts, asks the model, sends the diff, stores the variant and sends the closing status.
 * What is shown and what is stored are tracked apart, so a text that was sent but could not be
 * stored is taken up again with the right diff base. Failures and cut answers are collected in one
 * report, which decides when the periodic work ends.
 */
#include "engine/event_loop/task/transcript_proofread/transcript_proofread_task.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "engine/event_loop/llm/llm_client_operations.hpp"
#include "engine/event_loop/task/transcript_background_observers.hpp"
#include "engine/event_loop/task/transcript_proofread/glossary_correction.hpp"
#include "engine/event_loop/task/transcript_proofread/log_target.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "log/log.hpp"
#include "transcript_data/diff/proofread_diff.hpp"

namespace razuvod::engine {
namespace {

// The text as the front-end shows a transcription not yet proofread.
std::string joined_segment_texts(const TranscriptDataV1& transcription) {
    // Segments are joined with no separator, so the diff base holds exactly their characters: "ab"
    // and "cd" give "abcd".
    std::string text;
    for (const SegmentV1& segment : transcription.transcript) {
        text += segment.text;
    }
    return text;
}

void notify_status(const TranscriptBackgroundSharedData& shared, std::int64_t transcription_id,
                   ProofreadStatus status, std::optional<std::string> message = std::nullopt) {
    NotificationCenter::spawn_notify(NotificationType::ProofreadStatusChanged{
        .status = status,
        .transcription_id = transcription_id,
        .instance_key = shared.instance_sender->instance_key(),
        .eta = std::nullopt,
        .message = std::move(message),
        .revision_id = std::nullopt,
    });
}

// Sends the whole diff as one final message, number 1 of 1. The base must be the text that the
// base kind names, since the replacements are computed against it.
void notify_diff(const TranscriptBackgroundSharedData& shared, std::int64_t transcription_id,
                 BaseTextKind base_text_kind, std::string_view base, std::string_view proofread) {
    NotificationCenter::spawn_notify(NotificationType::ProofreadDiff{
        .is_final = true,
        .base_text_kind = base_text_kind,
        .sequence = 1,
        .generated_at = std::chrono::system_clock::now(),
        .revision_id = 1,
        .instance_key = shared.instance_sender->instance_key(),
        .total_sequences = 1,
        .diff = TranscriptProofreadDiffV1{.transcription_id = transcription_id,
                                          .replaces = diff_proofread_replaces(base, proofread)},
    });
}

TranscriptTextVariantV1 proofread_variant(std::string text) {
    return TranscriptTextVariantV1{.variant_type = TextVariantType::Proofread,
                                   .lang = Language::Japanese,
                                   .text = std::move(text),
                                   .model_name = std::nullopt,
                                   .model_version = std::nullopt};
}

}  // namespace

// The lease is requested before the sender is moved into the task; if it fails, the error is
// returned and no task exists.
Result<TranscriptProofreadTask> TranscriptProofreadTask::create(
    LLMEventSender llm_sender, std::optional<GlossaryDatabaseEventSender> glossary_sender,
    std::optional<std::vector<std::int64_t>> glossary_group_ids, Location where) {
    TaskAssigner task_assigner = RZ_TRY_AT(where, get_task_assigner(llm_sender));
    return TranscriptProofreadTask(std::move(task_assigner), std::move(llm_sender),
                                   std::move(glossary_sender), std::move(glossary_group_ids));
}

TranscriptProofreadTask::TranscriptProofreadTask(
    TaskAssigner task_assigner, LLMEventSender llm_sender,
    std::optional<GlossaryDatabaseEventSender> glossary_sender,
    std::optional<std::vector<std::int64_t>> glossary_group_ids)
    : task_assigner_(std::move(task_assigner)),
      llm_sender_(std::move(llm_sender)),
      glossary_sender_(std::move(glossary_sender)),
      glossary_group_ids_(std::move(glossary_group_ids)) {}

void TranscriptProofreadTask::set_terminal_failure_callback(TerminalFailureCallback callback) {
    failures_.set_callback(std::move(callback));
}

// Replaces all earlier state instead of adding to it. When an id occurs twice, the later text
// becomes the diff base. The query start goes back to 0, so the next pass looks at every
// transcription again and relies on the stored ids to leave out the restored ones.
void TranscriptProofreadTask::restore_completed_proofreads(const TranscriptionVariantPairs& items) {
    completed_proofreads_.clear();
    for (const auto& [transcription_id, variant] : items) {
        completed_proofreads_.insert_or_assign(transcription_id, variant.text);
    }
    stored_.restore(items);
    query_from_ = 0;
}

Result<void> TranscriptProofreadTask::init(
    const TranscriptBackgroundEventSender<TranscriptProofreadKey>& sender,
    const TranscriptBackgroundSharedData& shared) {
    NotificationCenter::add_observer(std::make_unique<TranscriptProofreadObserver>(sender, shared));
    return {};
}

// A failed pass is handed to the failure report, whose verdict becomes the step's result. After a
// pass without error the step still returns true, ending the periodic work, if a terminal failure
// has been reported, as a run of cut answers can cause.
Result<bool> TranscriptProofreadTask::task(TranscriptBackgroundSharedData& shared) {
    if (auto pass = run_pass(shared); !pass) {
        return failures_.sort_step_outcome(std::unexpected(std::move(pass.error())));
    }
    return failures_.reported();
}

// Always returns success: the outcome of the last pass goes to the failure report, not to the
// loop. Once a terminal failure is reported, no further pass is run.
Result<void> TranscriptProofreadTask::final_task(TranscriptBackgroundSharedData& shared) {
    if (!failures_.reported()) {
        failures_.settle_final_outcome(run_pass(shared));
    }
    return {};
}

// Example: the start is 5, the query gives 5, 6 and 7, and 5 is stored. The start moves to 6
// before any work; if 7 then fails, the next pass asks from 6 again and the stored ids drop 6
// should it have succeeded. If all goes well the start becomes 8.
Result<void> TranscriptProofreadTask::run_pass(const TranscriptBackgroundSharedData& shared) {
    const std::vector<TranscriptDataV1> queried =
        RZ_TRY(shared.instance_sender->get_transcriptions_after_target_id(query_from_));
    const std::vector<TranscriptDataV1> pending = stored_.pending(queried);
    // A pass that fails leaves the next query at its lowest unstored id.
    if (!pending.empty()) {
        // The minimum is searched for instead of taking the first element, as the list's order is
        // not assumed to follow the ids.
        query_from_ = std::ranges::min(pending, {}, &TranscriptDataV1::id).id;
    }
    for (const TranscriptDataV1& transcription : pending) {
        // Nothing to proofread without segments; such a transcription counts neither as done nor
        // as cut in the failure report.
        if (transcription.transcript.empty()) {
            continue;
        }
        // An error leaves the pass here, while transcriptions finished before it stay marked as
        // stored. False means the answers were complete; true counts as a cut, and the report says
        // whether to stop.
        if (!RZ_TRY(proofread(shared, transcription))) {
            failures_.item_done();
        } else if (failures_.item_cut()) {
            // Stopped for the session: the rest stays as recognised.
            return {};
        }
    }
    // Reached only when the whole list was worked through, so an early return above keeps the
    // lower start.
    if (!queried.empty()) {
        query_from_ = std::ranges::max(queried, {}, &TranscriptDataV1::id).id + 1;
    }
    return {};
}

Result<std::vector<std::string>> TranscriptProofreadTask::texts_to_proofread(
    const TranscriptDataV1& transcription) {
    if (!glossary_sender_) {
        return transcription.manuscript_pieces();
    }
    // The glossary works on the manuscript as one text, so the model then gets a single piece
    // instead of the separate ones.
    std::string corrected = RZ_TRY(
        correct_glossary_terms(*glossary_sender_, llm_sender_, transcription.manuscript_text(),
                               glossary_group_ids_.value_or(std::vector<std::int64_t>{})));
    return std::vector<std::string>{std::move(corrected)};
}

Result<bool> TranscriptProofreadTask::proofread(const TranscriptBackgroundSharedData& shared,
                                                const TranscriptDataV1& transcription) {
    const std::int64_t id = transcription.id;
    const std::vector<std::string> texts = RZ_TRY(texts_to_proofread(transcription));

    // Sent after the glossary pass, so a failed glossary request returns before any status is
    // shown.
    notify_status(shared, id, ProofreadStatus::Streaming);
    RZ_TRACE(TRANSCRIPT_PROOFREAD_LOG_TARGET,
             "TranscriptProofread: LLM proofread begin (transcript_id={})", id);
    // Kept outside the lambda because the recovery call hands back only a string, while the two
    // flags are needed below. Each run of the lambda overwrites it, so text and flags come from
    // the same answer.
    ProofreadText proofread;
    const std::string result = RZ_TRY(run_with_auto_recovery(
        llm_sender_,
        [&]() -> Result<std::string> {
            proofread = RZ_TRY(create_proofread_default(llm_sender_, texts));
            return proofread.text;
        },
        [] { return Result<void>(); }));
    RZ_TRACE(TRANSCRIPT_PROOFREAD_LOG_TARGET,
             "TranscriptProofread: LLM proofread end (transcript_id={})", id);

    // The diff is taken against what the front-end shows: an earlier proofread text, else the
    // text as recognised.
    const auto earlier = completed_proofreads_.find(id);
    // An earlier text exists if it was restored, or if a previous pass sent its diff but failed to
    // store the variant.
    if (earlier != completed_proofreads_.end()) {
        notify_diff(shared, id, BaseTextKind::Current, earlier->second, result);
    } else {
        notify_diff(shared, id, BaseTextKind::Original, joined_segment_texts(transcription),
                    result);
    }
    // Recorded before the store request: the diff is already sent, so if storing fails, the next
    // attempt must compare with this text and not with the recognised one.
    completed_proofreads_.insert_or_assign(id, result);

    RZ_TRY(shared.instance_sender->add_transcription_text_variant(id, proofread_variant(result)));
    // Only a successful store marks the id; after a failure it stays pending and a later pass
    // proofreads it again.
    stored_.insert(id);
    if (proofread.kept_input) {
        notify_status(shared, id, ProofreadStatus::Error, std::string(KEPT_INPUT_MESSAGE));
    } else {
        notify_status(shared, id, ProofreadStatus::Final);
    }
    // Separate from the kept-input flag, which only chooses the status above; this one feeds the
    // count of cut transcriptions in run_pass.
    return proofread.answers_cut;
}

}  // namespace razuvod::engine
