#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/watch.hpp"
#include "services/cloud/openai_transcriber.hpp"
#include "services/front/transcriber_impl.hpp"
#include "services/front/transcriber_state.hpp"
#include "services/front/transcription_request.hpp"
#include "services/transcriber.hpp"
#include "services/transcriber_event.hpp"
#include "transcript_data/data/transcription_output.hpp"
#include "transcript_data/transcriber_model.hpp"

// The requests of the "Transcriber" loop (see loop_requests.hpp for the columns).
#define RZ_TRANSCRIBER_REQUESTS(X, loop)                                                          \
    /* Builds and loads the recogniser of the chosen model unless one is loaded. */               \
    X(loop, Start, start, void)                                                                   \
    /* Unloads the recogniser, answers, and ends the loop. */                                     \
    X(loop, Finish, finish, void)                                                                 \
    /* Chooses the model for the next recogniser built; a loaded one is kept. */                  \
    X(loop, SetTranscriberModel, set_transcriber_model, NoReply, (TranscriberModel, model))       \
    /* Transcribes one batch, starting the recogniser first when none is loaded. */               \
    X(loop, Transcribe, transcribe_batch, std::vector<TranscriptionOutput>,                       \
      (TranscriptionRequest, request))                                                            \
    X(loop, GetStateWatchReceiver, get_state_watch_receiver, rt::WatchReceiver<TranscriberState>) \
    X(loop, GetEventWatchReceiver, get_event_watch_receiver,                                      \
      rt::WatchReceiver<transcribe::TranscriberEvent>)                                            \
    /* A lease named "Transcriber" on the loop. */                                                \
    X(loop, GetTaskAssigner, get_task_assigner, TaskAssigner)

namespace razuvod::engine {

struct TranscriberEvent {
    static constexpr std::string_view SERVICE = "Transcriber";
    RZ_LOOP_REQUEST_TYPES(RZ_TRANSCRIBER_REQUESTS)
    Request request;
};

// The data that travels with every copy of the transcriber's sender: the backlog's writing
// end, so whoever queues audio adds it without a request. It keeps the backlog watch open as
// long as a sender exists.
struct TranscriberEventData {
    // Writing leaves the handle itself unchanged, so holders of a const sender can write.
    mutable rt::WatchSender<TranscriberState> state_sender;
};

using TranscriberEventSender = EventSender<TranscriberEvent, TranscriberEventData>;

// Builds the recogniser back-end of a speech-model choice; reads no file.
using RecognizerFactory =
    std::function<Result<std::unique_ptr<Transcriber>>(const TranscriberModel& model)>;

// The engine's factory: the ONNX transducer, CTC (10 beams, 60 classes per frame),
// encoder-decoder, whisper.cpp and cloud recognisers; the cloud one is built with `cloud`.
Result<std::unique_ptr<Transcriber>> build_recognizer(
    const TranscriberModel& model, const OpenAITranscriberOptions& cloud = {},
    Location where = std::source_location::current());

// The transcriber loop's state: the chosen model and the one transcriber front of the process,
// with the status and backlog watches the front publishes through. Requests are served one at
// a time; a transcription is awaited on the loop's task.
//
// A batch that fails is answered with its error (and handed to the engine error collector)
// and the loop goes on with the same front; only a recogniser that cannot be built or loaded
// for a batch, or Finish, ends the loop.
class TranscriberEventLoopState {
  public:
    struct Created;

    // No model and no front; the event watch starts at Loading, the backlog at zero.
    // Recognisers come from `factory` (build_recognizer when empty); the front takes its
    // instants from `clock`, which must outlive the state. Failed batches go to `collector`,
    // which the engine passes so that a batch failing during its shutdown is still collected;
    // without one they go to the collector of the engine in its slot.
    static Created create(SpeakerEmbeddingEventSender speaker_embedding_sender,
                          ProofreadingEventSender proofreading_sender,
                          RecognizerFactory factory = {}, const rt::Clock& clock = rt::real_clock(),
                          std::optional<RazuvodEngineErrorCollector> collector = std::nullopt);

    TranscriberEventLoopState(TranscriberEventLoopState&&) noexcept;
    TranscriberEventLoopState& operator=(TranscriberEventLoopState&&) noexcept;
    ~TranscriberEventLoopState();

    bool accept(TranscriberEvent event, rt::MailboxReceiver<TranscriberEvent>& receiver,
                TaskAssignerCounter& counter);
    // Unloads and drops the front on the blocking pool; nothing to do without one.
    Result<void> finish();

    // Builds the recogniser of the chosen model, wraps it in a front and loads it. On failure
    // the state is unchanged.
    Result<void> start_transcriber(Location where = std::source_location::current());

    bool has_transcriber() const noexcept { return transcriber_.has_value(); }

  private:
    TranscriberEventLoopState(SpeakerEmbeddingEventSender speaker_embedding_sender,
                              ProofreadingEventSender proofreading_sender,
                              RecognizerFactory factory, const rt::Clock& clock);
    TranscriberEventLoopState(SpeakerEmbeddingEventSender speaker_embedding_sender,
                              ProofreadingEventSender proofreading_sender,
                              RecognizerFactory factory, const rt::Clock& clock,
                              rt::Watch<transcribe::TranscriberEvent> events,
                              rt::Watch<TranscriberState> states);

    // One handler per request, giving its answer.
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_TRANSCRIBER_REQUESTS, TranscriberEvent)

    std::optional<TranscriberModel> transcriber_model_;
    std::optional<TranscriberImpl> transcriber_;
    SpeakerEmbeddingEventSender speaker_embedding_sender_;
    ProofreadingEventSender proofreading_sender_;
    rt::WatchSender<transcribe::TranscriberEvent> event_sender_;
    rt::WatchReceiver<transcribe::TranscriberEvent> event_receiver_;
    rt::WatchReceiver<TranscriberState> state_receiver_;
    rt::WatchSender<TranscriberState> state_sender_;
    RecognizerFactory factory_;
    const rt::Clock* clock_;
    std::optional<RazuvodEngineErrorCollector> collector_;
};

// The state, with the data value for the loop's sender.
struct TranscriberEventLoopState::Created {
    TranscriberEventLoopState state;
    TranscriberEventData data;
};

// The requests, as the callers make them. Each fails with NotAvailable ("Transcriber") once
// the loop has ended, and with the reply channel's error when the loop drops the request;
// set_transcriber_model succeeds as soon as the request is queued.
RZ_LOOP_CALLER_DECLARATIONS(RZ_TRANSCRIBER_REQUESTS, TranscriberEventSender)

}  // namespace razuvod::engine
