/*
 * Runs the loop state that owns the chosen speech model, builds its recogniser on demand and sends
 * batches through it. Callers use the free functions at the end, which wrap a request in an event
 * and pass it to the loop's sender; accept then hands the event to the handle overload for its
 * type. A model has to be set before a start or a batch can succeed. The front built from it stays
 * in transcriber_ until finish moves it out and unloads it on a blocking thread.
 */
#include "engine/event_loop/transcriber.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "transcribe/cloud/openai_transcriber.hpp"
#include "transcribe/ort/cohere/cohere_transcriber.hpp"
#include "transcribe/ort/ort_transcriber.hpp"
#include "transcribe/ort/parakeet/parakeet_transcriber.hpp"
#include "transcribe/whisper/whisper_cpp_transcriber.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine::event_loop::transcriber";
constexpr std::string_view SERVICE = "Transcriber";
// The CTC recogniser's search as the system runs it.
constexpr std::size_t CTC_BEAM_WIDTH = 10;
// Both numbers reach only the Parakeet recogniser, through its configuration below.
constexpr std::size_t CTC_TOP_K = 60;

// T is deduced from both arguments, so a plain value has to be wrapped in its Result first, as the
// watch handlers do. The outcome of the send is dropped, so a handler goes on the same way whether
// or not the answer arrived.
template <class T>
void reply(rt::OneshotSender<Result<T>>& sender, Result<T> value) {
    // A requester that stopped waiting is ignored.
    static_cast<void>(sender.send(std::move(value)));
}

}  // namespace

// Turns the model choice into the matching recogniser. The result type allows an error so that
// this function fits a RecognizerFactory, whose other implementations may fail.
Result<std::unique_ptr<Transcriber>> build_recognizer(const TranscriberModel& model,
                                                      Location where) {
    // Building never fails; loading reports the model's errors.
    static_cast<void>(where);
    // std::visit needs one return type for every alternative, so the lambda names it and each
    // concrete pointer converts to the base pointer on return.
    return std::visit(
        [](const auto& choice) -> Result<std::unique_ptr<Transcriber>> {
            using Choice = std::decay_t<decltype(choice)>;
            // Only the branch for the current alternative is compiled, which lets each branch read
            // fields that the other alternatives do not have.
            if constexpr (std::is_same_v<Choice, TranscriberModel::Ort>) {
                return std::make_unique<OrtTranscriber>(choice.config.get_model());
            } else if constexpr (std::is_same_v<Choice, TranscriberModel::OrtParakeet>) {
                // The configuration is filled by position: beam width, top k, model path, tokens
                // path. Swapping the two numbers or the two paths would still compile.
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
                // The thread count is set while the pointer still has its concrete type; after the
                // return, callers see only a Transcriber.
                whisper->set_n_threads(choice.n_threads);
                return whisper;
            } else {
                // This branch takes whatever the tests above did not name. A new alternative
                // without an api_key fails to compile here, but one that has it would become a
                // cloud recogniser unless it gets its own branch.
                return std::make_unique<OpenAITranscriber>(choice.api_key);
            }
        },
        model.choice);
}

// Builds the state together with the data for the loop's sender, which shares the state watch. The
// clock is kept by address and has to outlive the state.
TranscriberEventLoopState::Created TranscriberEventLoopState::create(
    SpeakerEmbeddingEventSender speaker_embedding_sender,
    ProofreadingEventSender proofreading_sender, RecognizerFactory factory,
    const rt::Clock& clock) {
    if (!factory) {
        // A factory is called with the model alone, while build_recognizer has a second parameter,
        // so the lambda lets its default location apply.
        factory = [](const TranscriberModel& model) { return build_recognizer(model); };
    }
    TranscriberEventLoopState state(std::move(speaker_embedding_sender),
                                    std::move(proofreading_sender), std::move(factory), clock);
    // The sender is copied out before the state is moved into Created; afterwards the local state
    // would hold only a moved-from sender.
    TranscriberEventData data{state.state_sender_};
    return Created{std::move(state), std::move(data)};
}

// Creates both watches and delegates, because each watch has to exist as a whole before its two
// ends can go to separate members. Watchers see a loading event and a default state until
// something else is sent.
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

// Returns true when the loop has to end, which happens after a finish request or when a batch
// finds that no recogniser can be started.
bool TranscriberEventLoopState::accept(TranscriberEvent event,
                                       rt::MailboxReceiver<TranscriberEvent>& /*receiver*/,
                                       TaskAssignerCounter& counter) {
    return std::visit(
        [this, &counter](auto&& request) {
            using Request = std::decay_t<decltype(request)>;
            // Only the lease request needs the counter, so it alone gets the two-argument
            // overload.
            if constexpr (std::is_same_v<Request, TranscriberEvent::GetTaskAssigner>) {
                return handle(std::move(request), counter);
            } else {
                return handle(std::move(request));
            }
        },
        std::move(event.request));
}

// Builds and loads a front from the stored model. It does not look for a front that is already
// running, so callers check transcriber_ first.
Result<void> TranscriberEventLoopState::start_transcriber(Location where) {
    if (!transcriber_model_) {
        return fail(EngineError::transcriber_not_started(), where);
    }
    // The model is only read here and stays stored, so a failed start can be tried again without
    // setting it anew.
    std::unique_ptr<Transcriber> recognizer =
        RZ_TRY(add_caller(factory_(*transcriber_model_), where));
    TranscriberImpl front =
        TranscriberImpl::new_boxed(std::move(recognizer), speaker_embedding_sender_,
                                   proofreading_sender_, state_sender_, *clock_);
    // Loading comes before the front is stored. If it fails, the early return leaves transcriber_
    // empty, and no handler takes a half-loaded front for a running one.
    RZ_TRY(front.initialize(event_sender_, where));
    transcriber_.emplace(std::move(front));
    return {};
}

// Unloads the front if there is one and waits for the result. With none it succeeds at once, so a
// repeated call does no harm.
Result<void> TranscriberEventLoopState::finish() {
    if (!transcriber_) {
        return {};
    }
    // The closure takes ownership of the front, so both the unloading and the destruction happen
    // away from the loop's own thread.
    auto task = rt::spawn_blocking([front = std::move(*transcriber_)]() mutable {
        Result<void> unloaded = front.finalize();
        // A front whose unload failed is dropped as it is: the loop does not keep it.
        return unloaded;
    });
    // Moving out of an optional leaves it holding a moved-from front. The reset makes it empty, so
    // the checks of transcriber_ stay true to what is loaded.
    transcriber_.reset();
    // There are two layers of failure: the outer result tells whether the task itself ran through,
    // the inner one whether the unload succeeded.
    auto joined = task.join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined).error()));
    }
    return add_caller(std::move(*joined));
}

// A start while a front is running succeeds without rebuilding it, even if the model was changed
// since. A failed start is only reported and the loop goes on, unlike a failed start inside a
// batch.
bool TranscriberEventLoopState::handle(TranscriberEvent::Start request) {
    if (transcriber_) {
        reply(request.reply, Result<void>());
        return false;
    }
    reply(request.reply, add_caller(start_transcriber()));
    return false;
}

bool TranscriberEventLoopState::handle(TranscriberEvent::Finish request) {
    reply(request.reply, add_caller(finish()));
    return true;
}

// Only stores the choice and sends no answer. A running front keeps its old model; the new one is
// used the next time start_transcriber runs.
bool TranscriberEventLoopState::handle(TranscriberEvent::SetTranscriberModel request) {
    transcriber_model_ = std::move(request.model);
    return false;
}

// Starts the front on the first batch if no start request came before, so an explicit start is
// optional.
bool TranscriberEventLoopState::handle(TranscriberEvent::Transcribe request) {
    if (!transcriber_) {
        if (auto started = start_transcriber(); !started) {
            // No recogniser can serve this or any later batch.
            reply(request.reply, Result<std::vector<TranscriptionOutput>>(
                                     std::unexpected(add_caller(std::move(started)).error())));
            return true;
        }
    }
    Result<std::vector<TranscriptionOutput>> outcome =
        add_caller(transcriber_->transcribe(std::move(request.request)));
    // A cancelled batch still gets its error as the answer, but it is neither logged nor
    // collected. This check has to precede the reply, which moves the outcome away.
    if (!outcome && !root_is(outcome.error(), EngineError::Kind::TranscriptionCancelled)) {
        // One failed batch: reported, and the same front serves the next one.
        RZ_WARN(TARGET, "Transcription failed: {}", outcome.error());
        RazuvodEngineErrorCollector::static_collect(outcome.error());
    }
    reply(request.reply, std::move(outcome));
    return false;
}

bool TranscriberEventLoopState::handle(TranscriberEvent::GetStateWatchReceiver request) {
    reply(request.reply, Result<rt::WatchReceiver<TranscriberState>>(state_receiver_));
    return false;
}

bool TranscriberEventLoopState::handle(TranscriberEvent::GetEventWatchReceiver request) {
    reply(request.reply, Result<rt::WatchReceiver<transcribe::TranscriberEvent>>(event_receiver_));
    return false;
}

bool TranscriberEventLoopState::handle(TranscriberEvent::GetTaskAssigner request,
                                       TaskAssignerCounter& counter) {
    // Undelivered, the lease is dropped with the failed send's value.
    reply(request.reply, Result<TaskAssigner>(counter.assigner(std::string(SERVICE))));
    return false;
}

Result<void> start(const TranscriberEventSender& sender, Location where) {
    return sender.request<void>(
        SERVICE,
        [](rt::OneshotSender<Result<void>> reply) {
            return TranscriberEvent{TranscriberEvent::Start{std::move(reply)}};
        },
        where);
}

Result<void> finish(const TranscriberEventSender& sender, Location where) {
    return sender.request<void>(
        SERVICE,
        [](rt::OneshotSender<Result<void>> reply) {
            return TranscriberEvent{TranscriberEvent::Finish{std::move(reply)}};
        },
        where);
}

// Sent without a reply, so success means only that the request was handed over. A model that
// cannot be loaded shows up at the next start or batch.
Result<void> set_transcriber_model(const TranscriberEventSender& sender, TranscriberModel model,
                                   Location where) {
    return sender.send(TranscriberEvent{TranscriberEvent::SetTranscriberModel{std::move(model)}},
                       SERVICE, where);
}

// The lambda captures by reference and moves the batch into the event, so it can run only once and
// only during this call.
Result<std::vector<TranscriptionOutput>> transcribe_batch(const TranscriberEventSender& sender,
                                                          TranscriptionRequest request,
                                                          Location where) {
    return sender.request<std::vector<TranscriptionOutput>>(
        SERVICE,
        [&](rt::OneshotSender<Result<std::vector<TranscriptionOutput>>> reply) {
            return TranscriberEvent{
                TranscriberEvent::Transcribe{std::move(request), std::move(reply)}};
        },
        where);
}

Result<rt::WatchReceiver<TranscriberState>> get_state_watch_receiver(
    const TranscriberEventSender& sender, Location where) {
    return sender.request<rt::WatchReceiver<TranscriberState>>(
        SERVICE,
        [](rt::OneshotSender<Result<rt::WatchReceiver<TranscriberState>>> reply) {
            return TranscriberEvent{TranscriberEvent::GetStateWatchReceiver{std::move(reply)}};
        },
        where);
}

Result<rt::WatchReceiver<transcribe::TranscriberEvent>> get_event_watch_receiver(
    const TranscriberEventSender& sender, Location where) {
    return sender.request<rt::WatchReceiver<transcribe::TranscriberEvent>>(
        SERVICE,
        [](rt::OneshotSender<Result<rt::WatchReceiver<transcribe::TranscriberEvent>>> reply) {
            return TranscriberEvent{TranscriberEvent::GetEventWatchReceiver{std::move(reply)}};
        },
        where);
}

Result<TaskAssigner> get_task_assigner(const TranscriberEventSender& sender, Location where) {
    return sender.request<TaskAssigner>(
        SERVICE,
        [](rt::OneshotSender<Result<TaskAssigner>> reply) {
            return TranscriberEvent{TranscriberEvent::GetTaskAssigner{std::move(reply)}};
        },
        where);
}

}  // namespace razuvod::engine
