/*
 * Hands each list of audio groups from the segmenter to the transcriber and watches the answers.
 * The main loop waits on the oldest outstanding reply and the segment channel together; a new list
 * becomes a request whose reply receiver joins the back of a queue, and answers are taken from its
 * front. Replies are read only for errors, since the outputs travel through the senders put into
 * each request. After the loop the remaining replies are awaited and the senders released.
 */
#include "services/pipeline/transcript_output_task.hpp"

#include <chrono>
#include <deque>
#include <utility>

#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
namespace {

using BatchReply = rt::OneshotReceiver<Result<std::vector<TranscriptionOutput>>>;

// The reply of a batch the transcriber has answered; a dropped reply is an error.
Result<void> batch_result(BatchReply& reply) {
    // Two layers can fail: the one-shot itself when its sender is gone, and the transcription
    // result it carried.
    auto answered = reply.recv();
    if (!answered) {
        return fail(EngineError::receive(std::string(answered.error().text())));
    }
    if (!*answered) {
        return std::unexpected(std::move(answered->error()).add_caller());
    }
    return {};
}

// Adapts the segmenter's length to the transcriber's speed and the LLM backlog.
TranscriptionTimingCallback segment_length_callback(const TranscriptOutputTask& task) {
    // Captures the two shared pointers rather than `task`, so the callback stays valid if it is
    // called after the task has ended.
    return [splitter = task.splitter, llm_waiting_count = task.llm_waiting_count](
               std::chrono::milliseconds audio_length, std::chrono::milliseconds processing) {
        std::lock_guard lock(splitter->mutex);
        if (!splitter->value) {
            return;
        }
        // A null pointer and an empty function both count as no backlog.
        const std::size_t backlog =
            llm_waiting_count && *llm_waiting_count ? (*llm_waiting_count)() : 0;
        auto changed = splitter->value->change_threshold({audio_length, processing}, backlog);
        if (!changed) {
            RZ_ERROR(TRANSCRIBE_PIPELINE_MODULE, "Failed to change threshold: {}",
                     std::move(changed.error()).add_caller().debug_string());
        }
    };
}

TranscriptionRequest build_request(const TranscriptOutputTask& task,
                                   std::vector<TranscriptAudioGroup> groups) {
    TranscriptionRequest request;
    request.audio_groups = std::move(groups);
    request.output_senders.push_back(task.transcription_output);
    {
        // The list is copied under the lock for each request, so a sender registered during the
        // capture gets the batches built after it.
        std::lock_guard lock(task.text_senders->mutex);
        for (const TranscriptionOutputSender& sender : task.text_senders->value) {
            request.output_senders.push_back(sender);
        }
    }
    request.language = task.language;
    {
        std::lock_guard lock(task.glossary_terms->mutex);
        request.glossary_terms = task.glossary_terms->value;
    }
    request.glossary_group_ids = task.glossary_term_group_ids;
    request.prompt_store = task.prompt_store;
    request.timing_callback = segment_length_callback(task);
    request.cancel_token = task.cancellation_token.get_token();
    request.glossary_database = task.glossary_database;
    // send_batch() has already added these groups to the waiting state when it calls this
    // function.
    request.waiting_state_counted = true;
    return request;
}

// Counts the batch into the transcriber's backlog and queues its request.
Result<BatchReply> send_batch(const TranscriptOutputTask& task,
                              std::vector<TranscriptAudioGroup> groups) {
    // Summed before anything is counted, so a group whose duration fails leaves the state
    // unchanged. Groups of 2 s, 3 s and 1 s are then added as a count of 3 and a total of 6 s.
    std::chrono::nanoseconds total{};
    for (const TranscriptAudioGroup& group : groups) {
        total += RZ_TRY(group.audio.duration());
    }
    const std::size_t count = groups.size();
    task.transcriber.data().state_sender.modify(
        [&](TranscriberState& state) { state.add_waiting(count, total); });
    auto [reply, answer] = rt::Oneshot<Result<std::vector<TranscriptionOutput>>>();
    RZ_TRY(task.transcriber.send(TranscriberEvent{TranscriberEvent::Transcribe{
                                     build_request(task, std::move(groups)), std::move(reply)}},
                                 TranscriberEvent::SERVICE));
    return std::move(answer);
}

}  // namespace

Result<void> run_transcript_output_task(TranscriptOutputTask task) {
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio pipeline output task started: {}", task.device_id);
    const rt::Instant started = task.clock->now();
    std::deque<BatchReply> in_flight;
    std::optional<ErrorStack> first_error;

    // Takes lists until the segmenter ends or a batch fails. Only the oldest reply is watched:
    // the transcriber answers one pipeline's batches in the order they were sent.
    while (!first_error) {
        std::size_t ready = 0;
        if (in_flight.empty()) {
            // The segment channel is the sole source here, at index 0. Adding 1 gives it the index
            // it has in the two-source wait below, so 0 means a reply in both cases.
            ready = rt::select_biased({task.segments.when_readable()}) + 1;
        } else {
            // The reply is listed first: when both are ready, an answer is handled before more
            // work is sent, and a failure stops the intake sooner.
            ready =
                rt::select_biased({in_flight.front().when_ready(), task.segments.when_readable()});
        }
        if (ready == 0) {
            Result<void> answered = batch_result(in_flight.front());
            in_flight.pop_front();
            if (!answered) {
                first_error = std::move(answered.error());
            }
            continue;
        }
        auto groups = task.segments.try_recv();
        if (!groups) {
            // A closed channel ends the intake; one that is merely empty sends the loop back to
            // waiting.
            if (groups.error().is_closed()) {
                break;
            }
            continue;
        }
        Result<BatchReply> sent = send_batch(task, std::move(*groups));
        if (!sent) {
            first_error = std::move(sent.error());
            break;
        }
        in_flight.push_back(std::move(*sent));
    }

    // Each reply is awaited even after an error, but a later failure is dropped once one is held.
    for (BatchReply& reply : in_flight) {
        Result<void> answered = batch_result(reply);
        if (!answered && !first_error) {
            first_error = std::move(answered.error());
        }
    }
    // Cancelled transcriptions come only once the capture has stopped: the segmenter's last
    // lists are dropped as cancelled too, so the chain runs dry without failing its stages.
    if (first_error && root_is(*first_error, EngineError::Kind::TranscriptionCancelled)) {
        // recv() blocks until the channel closes, so this waits for the segmenter to end instead
        // of just emptying the queue.
        while (task.segments.recv()) {
        }
    }
    {
        std::lock_guard lock(task.text_senders->mutex);
        task.text_senders->value.clear();
    }
    { [[maybe_unused]] TranscriptionOutputSender closed = std::move(task.transcription_output); }

    if (task.device_type == AudioDeviceType::File) {
        const double seconds = std::chrono::duration<double>(task.clock->now() - started).count();
        RZ_INFO(TRANSCRIBE_PIPELINE_MODULE, "音声ファイル処理完了:  処理時間: {:.2}秒", seconds);
    }
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio pipeline output task finished: {}", task.device_id);
    if (first_error) {
        return std::unexpected(std::move(*first_error).add_caller());
    }
    return {};
}

}  // namespace razuvod::engine
