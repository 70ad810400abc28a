/*
 * Runs transcription requests group by group on one back-end and sends each group's output to the
 * request's senders. transcribe counts the batch into the watched waiting figures and passes a
 * guard to run_batch, which prepares the embedding audio of all groups and then calls
 * transcribe_group in order. A group is converted, recognised while its speaker embedding is
 * fetched, filtered, corrected with the glossary, sent out and then taken off the figures. The
 * first error ends the batch, but outputs already sent stay sent. initialize loads the back-end
 * and finalize unloads it.
 */
#include "services/front/transcriber_impl.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "error/optional_model_missing.hpp"
#include "error_stack/format.hpp"
#include "error_stack/intake.hpp"
#include "lang/language.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"
#include "services/front/batch_guard.hpp"
#include "services/front/embedding_audio.hpp"
#include "services/front/log_target.hpp"
#include "services/front/recognition_audio.hpp"
#include "services/front/recognition_terms.hpp"
#include "services/front/result_processing.hpp"
#include "transcript_data/data/debug_forms.hpp"
#include "util/text_cleaning/cleaners.hpp"

namespace razuvod::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// What the back-end and the speaker-embedding service answered for one group.
struct Recognised {
    TranscriptionResult result;
    // Absent when no embedding was requested or when speaker_model_missing is set; the two are
    // never both present.
    std::optional<std::vector<float>> embedding;
    // The embedding's error when the speaker model's file is not installed: the group goes on
    // without an embedding.
    std::optional<ErrorStack> speaker_model_missing;
};

// Gives one duration per group in the same order, since run_batch indexes both lists together. A
// single group that cannot be measured fails the request before any recognition starts.
Result<std::vector<nanoseconds>> measure_durations(std::span<const TranscriptAudioGroup> groups) {
    std::vector<nanoseconds> durations;
    durations.reserve(groups.size());
    for (const TranscriptAudioGroup& group : groups) {
        durations.push_back(RZ_TRY(group.audio.duration()));
    }
    return durations;
}

// The back-end recognises the audio while the speaker-embedding service works on the
// embedding samples (when there are any) on a task of its own. The back-end's error wins
// over the embedding's; a speaker model without its file is no error.
Result<Recognised> recognise(Transcriber& transcriber,
                             const SpeakerEmbeddingEventSender& speaker_embedding,
                             TranscribeData data,
                             std::optional<std::vector<float>> embedding_samples) {
    std::optional<rt::JoinHandle<Result<std::vector<float>>>> embedding_request;
    if (embedding_samples) {
        // The task owns its copy of the sender and the samples, so it holds no reference into this
        // frame.
        embedding_request = rt::spawn(
            "TranscriberEmbedding",
            [sender = speaker_embedding, samples = std::move(*embedding_samples)]() mutable {
                return get_embedding(sender, std::move(samples));
            });
    }
    Result<TranscriptionResult> result = transcriber.transcribe(std::move(data));
    if (!result) {
        // Without recognised text the embedding has no use, so its task is aborted and its answer
        // not waited for.
        if (embedding_request) {
            embedding_request->abort();
        }
        return std::unexpected(std::move(result).error().add_caller());
    }
    if (!embedding_request) {
        return Recognised{*std::move(result), std::nullopt, std::nullopt};
    }
    auto joined = embedding_request->join();
    // Failure has two layers: the join itself, when the task gave no answer, and then the
    // service's own error inside the joined value.
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined).error()));
    }
    // Only the missing model file becomes a value here; any other embedding error fails the group,
    // even though its text was recognised.
    if (!*joined && is_missing_model_file(joined->error())) {
        return Recognised{*std::move(result), std::nullopt, std::move(*joined).error()};
    }
    std::vector<float> embedding = RZ_TRY(*std::move(joined));
    return Recognised{*std::move(result), std::move(embedding), std::nullopt};
}

// No value means that there is no store; a store that holds no prompts gives an empty string
// instead.
std::optional<std::string> read_initial_prompt(const SharedPromptStore& prompt_store) {
    if (!prompt_store) {
        return std::nullopt;
    }
    std::lock_guard lock(prompt_store->mutex);
    if (!prompt_store->store) {
        return std::nullopt;
    }
    return prompt_store->store->get_initial_prompt();
}

// Admits the group's text as prompt text when it is trustworthy. Text recognised with a
// person name among the terms is never admitted: the name would steer every later group.
void update_prompt_store(const SharedPromptStore& prompt_store, const PromptCandidate& candidate,
                         std::optional<float> language_probability, bool person_name_used) {
    if (!prompt_store) {
        return;
    }
    // Held until the end because add_prompt does no locking of its own and the store could
    // otherwise change between the check and the update.
    std::lock_guard lock(prompt_store->mutex);
    if (!prompt_store->store) {
        return;
    }
    if (person_name_used) {
        RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET,
                 "Skipping prompt_store update because person-name glossary was used");
        return;
    }
    // Cleaned before the test because the minimum length applies to the cleaned prompt, not to the
    // joined segment texts.
    std::optional<std::string> cleaned = clean_for_whisper(candidate.text);
    if (cleaned && should_store_prompt_candidate(candidate, *cleaned, language_probability)) {
        prompt_store->store->add_prompt(*cleaned);
    }
}

milliseconds audio_length(const AudioSampleUnsized& audio) {
    const std::uint32_t rate = audio.spec().sample_rate;
    // Keeps the division below from dividing by zero.
    if (rate == 0) {
        return milliseconds{};
    }
    // Multiplied before dividing to keep the milliseconds: 24 000 frames at 16 000 Hz give 1500,
    // while dividing first would give 1000.
    return milliseconds{static_cast<std::int64_t>(audio.frame_count() * 1000 / rate)};
}

// Fractions of a millisecond are cut off, and a finish that lies before the start counts as zero.
milliseconds processing_time(rt::Instant started, rt::Instant finished) {
    const auto elapsed = std::chrono::duration_cast<milliseconds>(finished - started);
    return elapsed.count() < 0 ? milliseconds{} : elapsed;
}

}  // namespace

// What the groups of one run_batch call share. The request and the guard belong to transcribe and
// are held by reference, so a Batch must not outlive that call.
struct TranscriberImpl::Batch {
    TranscriptionRequest& request;
    EmbeddingAudio embedding_audio;
    // The embeddings obtained during this call, by group key.
    std::map<std::uint64_t, std::vector<float>> embedding_cache;
    BatchGuard& guard;
};

TranscriberImpl TranscriberImpl::new_boxed(std::unique_ptr<Transcriber> transcriber,
                                           SpeakerEmbeddingEventSender speaker_embedding,
                                           ProofreadingEventSender proofreading,
                                           rt::WatchSender<TranscriberState> state_sender,
                                           const rt::Clock& clock) {
    return TranscriberImpl(std::move(transcriber), std::move(speaker_embedding),
                           std::move(proofreading), std::move(state_sender), clock);
}

// Only the clock's address is kept, so the clock must outlive this worker and any worker it is
// moved into.
TranscriberImpl::TranscriberImpl(std::unique_ptr<Transcriber> transcriber,
                                 SpeakerEmbeddingEventSender speaker_embedding,
                                 ProofreadingEventSender proofreading,
                                 rt::WatchSender<TranscriberState> state_sender,
                                 const rt::Clock& clock)
    : transcriber_(std::move(transcriber)),
      speaker_embedding_(std::move(speaker_embedding)),
      proofreading_(std::move(proofreading)),
      state_sender_(std::move(state_sender)),
      clock_(&clock) {}

// Moving leaves the other worker's transcriber_ null, and that null is how finalize and
// finalize_on_drop recognise an emptied worker.
TranscriberImpl::TranscriberImpl(TranscriberImpl&& other) noexcept
    : transcriber_(std::move(other.transcriber_)),
      speaker_embedding_(std::move(other.speaker_embedding_)),
      proofreading_(std::move(other.proofreading_)),
      state_sender_(std::move(other.state_sender_)),
      finalized_(other.finalized_),
      speaker_model_missing_(other.speaker_model_missing_),
      clock_(other.clock_) {}

TranscriberImpl& TranscriberImpl::operator=(TranscriberImpl&& other) noexcept {
    if (this != &other) {
        // The back-end held so far must be unloaded before the assignment below destroys it. The
        // self-assignment test above keeps this from unloading a back-end that is to stay in use.
        finalize_on_drop();
        transcriber_ = std::move(other.transcriber_);
        speaker_embedding_ = std::move(other.speaker_embedding_);
        proofreading_ = std::move(other.proofreading_);
        state_sender_ = std::move(other.state_sender_);
        finalized_ = other.finalized_;
        speaker_model_missing_ = other.speaker_model_missing_;
        clock_ = other.clock_;
    }
    return *this;
}

TranscriberImpl::~TranscriberImpl() {
    finalize_on_drop();
}

// Runs from the destructor and the move assignment, which have no way to return an error, so a
// failed unload is only logged.
void TranscriberImpl::finalize_on_drop() {
    // A moved-from worker has no back-end left to unload.
    if (!transcriber_ || finalized_) {
        return;
    }
    RZ_WARN(TRANSCRIBER_FRONT_LOG_TARGET,
            "TranscriberImpl is not finalized before dropping. Finalizing now.");
    if (auto finalized = finalize(); !finalized) {
        RZ_ERROR(TRANSCRIBER_FRONT_LOG_TARGET, "Failed to finalize TranscriberImpl: {}",
                 finalized.error());
    }
}

Result<void> TranscriberImpl::initialize(rt::WatchSender<transcribe::TranscriberEvent> event_sender,
                                         Location where) {
    // The listener is set before load, so events raised while loading already reach the sender.
    RZ_TRY_AT(where,
              transcriber_->set_event_listener(
                  [events = std::move(event_sender)](transcribe::TranscriberEvent event) mutable {
                      events.send(std::move(event));
                  }));
    return add_caller(transcriber_->load(), where);
}

Result<void> TranscriberImpl::finalize(Location where) {
    // A moved-from worker has nothing to unload and reports success.
    if (!transcriber_) {
        return {};
    }
    RZ_TRY_AT(where, transcriber_->unload());
    // Set only after a successful unload; after a failure the flag stays false and the destructor
    // tries once more.
    finalized_ = true;
    return {};
}

void TranscriberImpl::begin_recording() {
    // The flag outlives single transcribe calls, so without this reset a model installed in the
    // meantime would stay unused.
    speaker_model_missing_ = false;
}

void TranscriberImpl::go_on_without_speaker_model(ErrorStack missing) {
    // Stops transcribe_group from requesting further embeddings, so the warning and the collected
    // error come once until begin_recording clears the flag.
    speaker_model_missing_ = true;
    RZ_WARN(TRANSCRIBER_FRONT_LOG_TARGET,
            "Speaker model not installed: speakers are not told apart in this recording");
    RazuvodEngineErrorCollector::static_collect(
        std::move(missing).add_error(OptionalModelMissing(OptionalModel::SpeakerEmbedding)));
}

Result<std::vector<TranscriptionOutput>> TranscriberImpl::transcribe(TranscriptionRequest request,
                                                                     Location where) {
    state_sender_.modify([](TranscriberState& state) { state.is_transcribing = true; });
    auto durations = measure_durations(request.audio_groups);
    if (!durations) {
        // No guard exists yet on this path, so the flag has to be cleared by hand.
        state_sender_.modify([](TranscriberState& state) { state.is_transcribing = false; });
        return std::unexpected(std::move(durations).error().add_caller(where));
    }
    const std::size_t count = durations->size();
    const nanoseconds total = std::accumulate(durations->begin(), durations->end(), nanoseconds{});
    // The guard takes the batch off the figures exactly once, so it must also have been added
    // exactly once, either by whoever set waiting_state_counted or here. The guard is built after
    // this step so that it never subtracts what has not been added.
    if (!request.waiting_state_counted) {
        state_sender_.modify([&](TranscriberState& state) { state.add_waiting(count, total); });
    }
    BatchGuard guard(state_sender_, count, total);
    RZ_TRY_AT(where, run_batch(request, *durations, guard));
    // The outputs have already gone to the request's senders, so the returned list is always
    // empty.
    return std::vector<TranscriptionOutput>{};
}

Result<void> TranscriberImpl::run_batch(TranscriptionRequest& request,
                                        const std::vector<nanoseconds>& durations,
                                        BatchGuard& guard) {
    // The embedding audio is joined for all groups up front for two reasons: transcribe_group
    // moves each group's samples away, and a key's later groups also count towards its embedding.
    // Two 500 ms groups of one key thus reach the 0.9 s minimum together, and the embedding is
    // there from the first of them.
    Batch batch{
        .request = request,
        .embedding_audio = RZ_TRY(build_embedding_audio(request.audio_groups)),
        .embedding_cache = {},
        .guard = guard,
    };
    for (std::size_t i = 0; i < request.audio_groups.size(); ++i) {
        // Checked before each group: audio of a session that dropped it is not worked on; the
        // recogniser gives up the group in hand when it can.
        if (request.cancel_token.stop_requested()) {
            return fail(EngineError::transcription_cancelled());
        }
        RZ_TRY(transcribe_group(batch, request.audio_groups[i], durations[i]));
    }
    return {};
}

// Any early return or error leaves the group in the guard's remainder. The order of the steps
// matters because several of them move data that an earlier one still has to read.
Result<void> TranscriberImpl::transcribe_group(Batch& batch, TranscriptAudioGroup& group,
                                               nanoseconds duration) {
    TranscriptionRequest& request = batch.request;
    const float seconds = as_secs_f32(duration);
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Start transcription: {:.1f}s", seconds);
    // Groups dropped here are taken off the waiting figures when the batch ends.
    if (seconds <= 0.0f) {
        return {};
    }
    if (seconds < MIN_SEND_SECS) {
        RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET,
                 "Skip short transcription chunk: {:.3f}s < MIN_SEND_SECS {:.3f}s", seconds,
                 MIN_SEND_SECS);
        return {};
    }

    // The embedding audio already holds a copy of the group's samples.
    AudioSampleUnsized audio = std::move(group.audio);
    to_recognition_format(audio);
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Sample length: {}s", seconds);
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Transcript task started");

    // A key's embedding is requested once per call, by its first transcribed group.
    std::optional<std::vector<float>> embedding_samples;
    // A key whose joined audio was too short has no entry in embedding_audio, so its groups are
    // recognised and sent without an embedding.
    if (!speaker_model_missing_ && !batch.embedding_cache.contains(group.group_key)) {
        if (auto found = batch.embedding_audio.find(group.group_key);
            found != batch.embedding_audio.end()) {
            embedding_samples = found->second;
        }
    }
    std::optional<Language> language;
    if (request.language) {
        language = language_from_str(*request.language);
    }
    // Read anew for each group, so text admitted from one group already steers the next group of
    // the same batch.
    std::optional<std::string> initial_prompt = read_initial_prompt(request.prompt_store);
    // Taken from the converted audio before it is moved to the recogniser. Segment times are later
    // capped at this length.
    const milliseconds audio_ms = audio_length(audio);
    // Started before the glossary lookup, so the reported processing time includes it.
    const rt::Instant started = clock_->now();

    std::optional<std::vector<GlossaryTerm>> terms = RZ_TRY(gather_recognition_terms(
        request.glossary_terms, request.glossary_database, request.glossary_group_ids));
    // Must be asked before the terms are moved into TranscribeData.
    const bool person_name_used = has_person_name(terms);

    Recognised recognised = RZ_TRY(recognise(*transcriber_, speaker_embedding_,
                                             TranscribeData{
                                                 .audio = std::move(audio),
                                                 .initial_prompt = std::move(initial_prompt),
                                                 .glossary_terms = std::move(terms),
                                                 .language = language,
                                                 .cancel = request.cancel_token,
                                             },
                                             std::move(embedding_samples)));
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Transcription finished in {}",
             duration_debug(clock_->now() - started));
    if (recognised.embedding) {
        batch.embedding_cache.insert_or_assign(group.group_key, std::move(*recognised.embedding));
    }
    if (recognised.speaker_model_missing) {
        go_on_without_speaker_model(std::move(*recognised.speaker_model_missing));
    }
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Real time: {}",
             time_converter_debug(group.real_time_converter));
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Global time: {}",
             time_converter_debug(group.global_time_converter));
    // Taken before result processing, so proofreading, glossary correction and sending do not
    // count towards the reported time.
    const rt::Instant finished = clock_->now();
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Transcript result: {} segments",
             recognised.result.segments.size());

    // Read from the cache and not from the answer, so that later groups of the key carry the
    // embedding its first group obtained. After a missing model there is no entry and the output
    // goes without one.
    std::optional<std::vector<float>> embedding;
    if (auto cached = batch.embedding_cache.find(group.group_key);
        cached != batch.embedding_cache.end()) {
        embedding = cached->second;
    }
    ProcessedResult processed = RZ_TRY(
        process_transcription_result(std::move(recognised.result), group, audio_ms,
                                     request.prompt_store, proofreading_, std::move(embedding)));

    // Comes after the prompt candidate was built, so these corrections reach the output while the
    // prompt store is offered the text as it was before them.
    if (request.glossary_database) {
        const std::vector<std::int64_t> group_ids =
            request.glossary_group_ids.value_or(std::vector<std::int64_t>{});
        for (TranscriptText& text : processed.output.texts) {
            text.text = RZ_TRY(
                detect_simple_mistakes_in_text(*request.glossary_database, text.text, group_ids));
        }
    }
    // Must run before processed.output is moved away, since it reads the language probability from
    // there. It also precedes sending, so an admitted prompt stays in the store even if a sender
    // fails.
    update_prompt_store(request.prompt_store, processed.candidate,
                        processed.output.language_probability, person_name_used);

    // Stays empty when no text survived, and the empty list is still sent. Groups skipped for
    // their length send nothing at all.
    std::vector<TranscriptionOutput> outputs;
    if (!processed.output.texts.empty()) {
        outputs.push_back(std::move(processed.output));
    }
    for (TranscriptionOutputSender& sender : request.output_senders) {
        // The first sender that fails ends the batch, and the senders after it do not get this
        // group.
        if (auto sent = sender.send(outputs); !sent) {
            return std::unexpected(to_error_stack(std::move(sent).error()));
        }
    }
    if (request.timing_callback) {
        request.timing_callback(audio_ms, processing_time(started, finished));
    }
    // Reached only when the whole group succeeded. The duration must be the one measured before
    // conversion, because the guard's total was summed from those values.
    batch.guard.group_done(duration);
    return {};
}

}  // namespace razuvod::engine
