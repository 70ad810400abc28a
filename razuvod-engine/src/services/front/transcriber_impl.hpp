#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <vector>

#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "error_stack/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/watch.hpp"
#include "services/front/transcriber_state.hpp"
#include "services/front/transcription_request.hpp"
#include "services/transcriber.hpp"
#include "services/transcriber_event.hpp"
#include "transcript_data/data/transcription_output.hpp"

namespace razuvod::engine {

class BatchGuard;

// Groups shorter than this are not transcribed.
inline constexpr float MIN_SEND_SECS = 1.2f;

// The transcription worker between the live pipelines and one recogniser back-end. For every
// speech segment of a request it prepares the audio, gathers glossary terms and the carried-over
// prompt, runs the back-end and a speaker-embedding request side by side (without the speaker
// model's file, none: told once per recording, the outputs carry no embedding), filters and cleans
// the recognised segments, corrects glossary mistakes, updates the prompt store and delivers
// the outputs to every output channel of the request. It keeps the transcriber's waiting
// figures and is_transcribing right whatever happens to a batch.
//
// One call at a time; the transcriber loop owns the worker and awaits each call.
class TranscriberImpl {
  public:
    // Loads nothing. Instants for the timing reports come from `clock`, which must outlive the
    // worker.
    static TranscriberImpl new_boxed(std::unique_ptr<Transcriber> transcriber,
                                     SpeakerEmbeddingEventSender speaker_embedding,
                                     ProofreadingEventSender proofreading,
                                     rt::WatchSender<TranscriberState> state_sender,
                                     const rt::Clock& clock = rt::real_clock());

    TranscriberImpl(TranscriberImpl&& other) noexcept;
    // Finalizes the worker being replaced, as dropping it would.
    TranscriberImpl& operator=(TranscriberImpl&& other) noexcept;
    // A worker not finalized unloads its back-end first, logging why; dropping never fails.
    ~TranscriberImpl();

    // Gives the back-end a listener that stores each status in `event_sender`'s watch, then
    // loads the model. Returns the first error.
    Result<void> initialize(rt::WatchSender<transcribe::TranscriberEvent> event_sender,
                            Location where = std::source_location::current());

    // Processes the whole request; the outputs go out through its output senders as they are
    // made, so success is an empty list. Any error ends the call and drops the groups not yet
    // processed; an already cancelled request ends with TranscriptionCancelled before any
    // group.
    Result<std::vector<TranscriptionOutput>> transcribe(
        TranscriptionRequest request, Location where = std::source_location::current());

    // A recording starts: a speaker model found missing before is looked for again, and told
    // again when it is still missing.
    void begin_recording();

    // Unloads the back-end; only on success is the worker finalized.
    Result<void> finalize(Location where = std::source_location::current());

    bool finalized() const { return finalized_; }

  private:
    struct Batch;

    TranscriberImpl(std::unique_ptr<Transcriber> transcriber,
                    SpeakerEmbeddingEventSender speaker_embedding,
                    ProofreadingEventSender proofreading,
                    rt::WatchSender<TranscriberState> state_sender, const rt::Clock& clock);

    Result<void> run_batch(TranscriptionRequest& request,
                           const std::vector<std::chrono::nanoseconds>& durations,
                           BatchGuard& guard);
    Result<void> transcribe_group(Batch& batch, TranscriptAudioGroup& group,
                                  std::chrono::nanoseconds duration);

    void finalize_on_drop();
    // Tells once that the speaker model's file is not installed; until the next recording
    // begins no embedding is asked for, and every output carries none.
    void go_on_without_speaker_model(ErrorStack missing);

    std::unique_ptr<Transcriber> transcriber_;
    SpeakerEmbeddingEventSender speaker_embedding_;
    ProofreadingEventSender proofreading_;
    rt::WatchSender<TranscriberState> state_sender_;
    bool finalized_ = false;
    bool speaker_model_missing_ = false;
    const rt::Clock* clock_;
};

}  // namespace razuvod::engine
