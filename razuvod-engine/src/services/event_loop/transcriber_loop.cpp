/*
 * Serves the requests of the transcriber loop around a single front that owns the recogniser.
 * Choosing a model only stores it; the front is built and loaded by the first start or by the
 * first batch, whichever comes first, and later requests reuse it. Status and backlog leave
 * through two watches that are created with the state and outlast any one front. Finishing moves
 * the front to the blocking pool to be unloaded and ends the loop. A failed batch is reported and
 * answered without ending the loop, unlike a failed start for a batch.
 */
#include "services/event_loop/transcriber_loop.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/loop_requests_definitions.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "services/cloud/openai_transcriber.hpp"
#include "services/ort/cohere/cohere_transcriber.hpp"
#include "services/ort/ort_transcriber.hpp"
#include "services/ort/parakeet/parakeet_transcriber.hpp"
#include "services/whisper/whisper_cpp_transcriber.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TRANSCRIBER_LOOP_LOG_TARGET =
    "razuvod_engine::engine::event_loop::transcriber";
// The CTC recogniser's search as the system runs it.
constexpr std::size_t CTC_BEAM_WIDTH = 10;
constexpr std::size_t CTC_TOP_K = 60;

}  // namespace

Result<std::unique_ptr<Transcriber>> build_recognizer(const TranscriberModel& model,
                                                      const OpenAITranscriberOptions& cloud,
                                                      Location where) {
    // Building never fails; loading reports the model's errors.
    static_cast<void>(where);
    // Each alternative of the choice picks its back-end at compile time. The final branch takes
    // whatever the others do not name, so a new kind of model needs its own branch above it or it
    // will be treated as the cloud one.
    return std::visit(
        [&cloud](const auto& choice) -> Result<std::unique_ptr<Transcriber>> {
            using Choice = std::decay_t<decltype(choice)>;
            if constexpr (std::is_same_v<Choice, TranscriberModel::Ort>) {
                return std::make_unique<OrtTranscriber>(choice.config.get_model());
            } else if constexpr (std::is_same_v<Choice, TranscriberModel::OrtParakeet>) {
                return std::make_unique<OrtParakeetTranscriber>(
                    OrtParakeetCtcConfig{CTC_BEAM_WIDTH, CTC_TOP_K, choice.model_path.string(),
                                         choice.tokens_path.string()});
            } else if constexpr (std::is_same_v<Choice, TranscriberModel::OrtCohere>) {
                return std::make_unique<OrtCohereTranscriber>(
                    OrtCohereConfig{choice.encoder_path.string(), choice.decoder_path.string(),
                                    choice.tokens_path.string()});
            } else if constexpr (std::is_same_v<Choice, TranscriberModel::WhisperCpp>) {
                auto whisper =
                    std::make_unique<WhisperCppTranscriber>(choice.model_path, choice.gpu_device);
                // Set before the recogniser is handed over, and so before the front loads it.
                whisper->set_n_threads(choice.n_threads);
                return whisper;
            } else {
                return std::make_unique<OpenAITranscriber>(choice.api_key, cloud);
            }
        },
        model.choice);
}

TranscriberEventLoopState::Created TranscriberEventLoopState::create(
    SpeakerEmbeddingEventSender speaker_embedding_sender,
    ProofreadingEventSender proofreading_sender, RecognizerFactory factory, const rt::Clock& clock,
    std::optional<RazuvodEngineErrorCollector> collector) {
    // This default passes the model alone, so cloud recognisers get default options; a caller who
    // needs others must supply a factory.
    if (!factory) {
        factory = [](const TranscriberModel& model) { return build_recognizer(model); };
    }
    TranscriberEventLoopState state(std::move(speaker_embedding_sender),
                                    std::move(proofreading_sender), std::move(factory), clock);
    state.collector_ = std::move(collector);
    // The writing end is copied while `state` still owns it. Doing this after the move in the next
    // line would copy a moved-from handle.
    TranscriberEventData data{state.state_sender_};
    return Created{std::move(state), std::move(data)};
}

// Makes both watches and delegates, so that the other constructor can split each one into its
// sending and receiving members.
TranscriberEventLoopState::TranscriberEventLoopState(
    SpeakerEmbeddingEventSender speaker_embedding_sender,
    ProofreadingEventSender proofreading_sender, RecognizerFactory factory, const rt::Clock& clock)
    : TranscriberEventLoopState(
          std::move(speaker_embedding_sender), std::move(proofreading_sender), std::move(factory),
          clock, rt::Watch<transcribe::TranscriberEvent>(transcribe::TranscriberEvent::loading()),
          rt::Watch<TranscriberState>(TranscriberState{})) {}

TranscriberEventLoopState::TranscriberEventLoopState(
    SpeakerEmbeddingEventSender speaker_embedding_sender,
    ProofreadingEventSender proofreading_sender, RecognizerFactory factory, const rt::Clock& clock,
    rt::Watch<transcribe::TranscriberEvent> events, rt::Watch<TranscriberState> states)
    : speaker_embedding_sender_(std::move(speaker_embedding_sender)),
      proofreading_sender_(std::move(proofreading_sender)),
      event_sender_(std::move(events.sender)),
      event_receiver_(std::move(events.receiver)),
      state_receiver_(std::move(states.receiver)),
      state_sender_(std::move(states.sender)),
      factory_(std::move(factory)),
      clock_(&clock) {}

TranscriberEventLoopState::TranscriberEventLoopState(TranscriberEventLoopState&&) noexcept =
    default;
TranscriberEventLoopState& TranscriberEventLoopState::operator=(
    TranscriberEventLoopState&&) noexcept = default;
TranscriberEventLoopState::~TranscriberEventLoopState() = default;

bool TranscriberEventLoopState::accept(TranscriberEvent event,
                                       rt::MailboxReceiver<TranscriberEvent>& /*receiver*/,
                                       TaskAssignerCounter& counter) {
    // The generic lambda receives the concrete request type, and overload resolution picks the
    // matching `handle`.
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

// The new front stays in a local until it has loaded. Any early return before the last step
// destroys it and leaves `transcriber_` as it was, so a failed start can be tried again.
Result<void> TranscriberEventLoopState::start_transcriber(Location where) {
    // Reached when a start or a batch arrives before any model was chosen.
    if (!transcriber_model_) {
        return fail(EngineError::transcriber_not_started(), where);
    }
    std::unique_ptr<Transcriber> recognizer =
        RZ_TRY(add_caller(factory_(*transcriber_model_), where));
    // The front gets copies of the senders, since the state keeps its own for a front built later.
    TranscriberImpl front =
        TranscriberImpl::new_boxed(std::move(recognizer), speaker_embedding_sender_,
                                   proofreading_sender_, state_sender_, *clock_);
    RZ_TRY(front.initialize(event_sender_, where));
    transcriber_.emplace(std::move(front));
    return {};
}

Result<void> TranscriberEventLoopState::finish() {
    if (!transcriber_) {
        return {};
    }
    // Unloading may take long, so it runs on the blocking pool. The task owns the front, which is
    // therefore destroyed there and not on the loop's task.
    auto task = rt::spawn_blocking([front = std::move(*transcriber_)]() mutable {
        Result<void> unloaded = front.finalize();
        // A front whose unload failed is dropped as it is: the loop does not keep it.
        return unloaded;
    });
    // Moving the front out leaves the optional engaged with a moved-from value. The reset makes
    // has_transcriber false, whether or not the unload succeeds.
    transcriber_.reset();
    auto joined = task.join();
    // Two failures are kept apart: this one is the task itself failing to complete, while an error
    // from the unload arrives inside `*joined` and is passed on below.
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined).error()));
    }
    return add_caller(std::move(*joined));
}

Result<void> TranscriberEventLoopState::handle(TranscriberEvent::Start /*request*/,
                                               LoopRequestContext& /*loop*/) {
    // A model chosen since the front was loaded has no effect here, because the running front is
    // kept.
    if (transcriber_) {
        // Each recording starts the loop: the running front serves it as a new one.
        transcriber_->begin_recording();
        return {};
    }
    return add_caller(start_transcriber());
}

Result<void> TranscriberEventLoopState::handle(TranscriberEvent::Finish /*request*/,
                                               LoopRequestContext& loop) {
    // Set before the unload, so the loop ends even when unloading fails and the caller gets an
    // error.
    loop.end_loop = true;
    return add_caller(finish());
}

void TranscriberEventLoopState::handle(TranscriberEvent::SetTranscriberModel request,
                                       LoopRequestContext& /*loop*/) {
    transcriber_model_ = std::move(request.model);
}

Result<std::vector<TranscriptionOutput>> TranscriberEventLoopState::handle(
    TranscriberEvent::Transcribe request, LoopRequestContext& loop) {
    // Lets a batch be served without an earlier Start. The front then stays for the batches that
    // follow.
    if (!transcriber_) {
        if (auto started = start_transcriber(); !started) {
            // No recogniser can serve this or any later batch.
            loop.end_loop = true;
            return std::unexpected(add_caller(std::move(started)).error());
        }
    }
    Result<std::vector<TranscriptionOutput>> outcome =
        add_caller(transcriber_->transcribe(std::move(request.request)));
    // A cancelled batch is an expected outcome: it is neither logged nor collected, but the caller
    // still gets it as an error. Other failures are logged, collected once and returned as well.
    if (!outcome && !root_is(outcome.error(), EngineError::Kind::TranscriptionCancelled)) {
        // One failed batch: reported, and the same front serves the next one.
        RZ_WARN(TRANSCRIBER_LOOP_LOG_TARGET, "Transcription failed: {}", outcome.error());
        // The collector given at creation comes first; the static one depends on an engine being
        // in its slot, which may no longer hold during shutdown.
        if (collector_) {
            collector_->collect(outcome.error());
        } else {
            RazuvodEngineErrorCollector::static_collect(outcome.error());
        }
    }
    return outcome;
}

Result<rt::WatchReceiver<TranscriberState>> TranscriberEventLoopState::handle(
    TranscriberEvent::GetStateWatchReceiver /*request*/, LoopRequestContext& /*loop*/) {
    // Hands out a copy, so each caller follows the backlog on its own and the state keeps a
    // receiver for the next request.
    return state_receiver_;
}

Result<rt::WatchReceiver<transcribe::TranscriberEvent>> TranscriberEventLoopState::handle(
    TranscriberEvent::GetEventWatchReceiver /*request*/, LoopRequestContext& /*loop*/) {
    return event_receiver_;
}

Result<TaskAssigner> TranscriberEventLoopState::handle(
    TranscriberEvent::GetTaskAssigner /*request*/, LoopRequestContext& loop) {
    // Undelivered, the lease is dropped with the failed send's value.
    return loop.counter.assigner(std::string(TranscriberEvent::SERVICE));
}

// Expands the same request list as the header's declarations, so the two cannot drift apart. A row
// added to the list also needs a `handle` overload in this class.
RZ_LOOP_CALLER_DEFINITIONS(RZ_TRANSCRIBER_REQUESTS, TranscriberEventSender)

}  // namespace razuvod::engine
