#include "facade/razuvod_engine.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/event_loop/glossary_loop.hpp"
#include "engine/event_loop/llm/llm_event_loop_state.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "engine/event_loop/task/background_task.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "engine/event_loop/task/transcript_background_event.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "engine/slot_map.hpp"
#include "error/engine_error.hpp"
#include "llm/provider/llama_cpp/inference_thread.hpp"
#include "log/log.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "runtime/watch.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "services/event_loop/rag/rag_event_loop_state.hpp"
#include "services/event_loop/transcriber_loop.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine";

template <class Event, class Data = NoData>
using ServiceLoop = SingletonEventLoop::Started<Event, Data>;

// How long the shutdown lets a cloud transfer run before it abandons it.
constexpr std::chrono::seconds CLOUD_TRANSFER_SHUTDOWN_BOUND{5};

template <class Key>
using BackgroundTaskLoops = SlotMap<Key, TranscriptBackgroundEventSender<Key>>;

// Lets go of a sender (or anything else) before its owner is destroyed.
template <class T>
void release(T& value) {
    T released = std::move(value);
}

template <class Key, class Sender>
void retain_receiving(SlotMap<Key, Sender>& senders) {
    senders.retain([](Key /*key*/, const Sender& sender) { return !sender.is_closed(); });
}

template <class Key>
std::optional<TranscriptBackgroundEventSender<Key>> find_by_instance(
    const BackgroundTaskLoops<Key>& loops, TranscriptInstanceKey instance_key) {
    std::optional<TranscriptBackgroundEventSender<Key>> found;
    loops.for_each([&](Key /*key*/, const TranscriptBackgroundEventSender<Key>& sender) {
        if (!found && sender.data().instance_key == instance_key && !sender.is_closed()) {
            found = sender;
        }
    });
    return found;
}

// Asks each loop's task to run its last steps. A loop that has already ended, or that no
// longer serves and drops the request, needs nothing more.
template <class Key>
void finish_background_tasks(const BackgroundTaskLoops<Key>& loops,
                             const RazuvodEngineErrorCollector& collector) {
    loops.for_each([&](Key /*key*/, const TranscriptBackgroundEventSender<Key>& sender) {
        if (auto finished = finish(sender); !finished && !is_loop_gone(finished.error())) {
            collector.collect(std::move(finished.error()));
        }
    });
}

// Asks a service loop to end after the requests queued before this one, and waits for its
// answer: the loop ends even while other senders of it are still held. A loop that has already
// ended needs nothing more; any other failure goes to the collector.
template <class Sender>
void end_service_loop(const Sender& sender, const RazuvodEngineErrorCollector& collector,
                      Location where = std::source_location::current()) {
    if (auto finished = finish(sender, where); !finished && !is_loop_gone(finished.error())) {
        collector.collect(std::move(finished.error()));
    }
}

// Abandons the engine's cloud transfers once the bound has passed on `clock`, unless stopped
// first. Stopping waits for the watch task, so the clock may go right after.
class CloudTransferBound {
  public:
    CloudTransferBound(const rt::Clock& clock, std::stop_source transfers)
        : watch_(rt::spawn(
              "CloudTransferBound", [&clock, transfers = std::move(transfers),
                                     deadline = clock.deadline_after(CLOUD_TRANSFER_SHUTDOWN_BOUND)
                                                    .value_or(rt::Instant::max())]() mutable {
                  rt::sleep_until(clock, deadline);
                  RZ_WARN(TARGET, "Abandoning cloud transfers still running at shutdown");
                  transfers.request_stop();
              })) {}

    void stop() {
        watch_.abort();
        (void)watch_.join();
    }

  private:
    rt::JoinHandle<void> watch_;
};

// Waits until each loop has ended. While the engine holds a loop's sender, its queue stays
// open, so a finishing loop ends only after its task has ended.
template <class Key>
void wait_for_background_loops(const BackgroundTaskLoops<Key>& loops) {
    loops.for_each([](Key /*key*/, const TranscriptBackgroundEventSender<Key>& sender) {
        rt::select_biased({sender.when_closed()});
    });
}

}  // namespace

struct RazuvodEngine::Impl {
    std::shared_ptr<ErrorCallbackSlot> error_callback;
    std::optional<MicrobenchHandles> microbenches;
    ServiceLoop<TranscriberEvent, TranscriberEventData> transcriber;
    ServiceLoop<SpeakerEmbeddingEvent> speaker_embedding;
    ServiceLoop<ProofreadingEvent> proofreading;
    SlotMap<TranscriptInstanceKey, TranscriptInstanceEventSender> transcript_instances;
    SlotMap<TranscriptAudioPipelineKey, TranscriptAudioPipelineEventSender> audio_pipelines;
    BackgroundTaskLoops<TranscriptSummarizeKey> summarize_loops;
    BackgroundTaskLoops<TranscriptProofreadKey> proofread_loops;
    BackgroundTaskLoops<TranscriptTranslateKey> translate_loops;
    std::unordered_map<AIModelType, SingletonEventLoop> llm_loops;
    std::unordered_map<AIModelType, LLMEventSender> llm_senders;
    LLMFacadeFactory llm_facade_factory;
    ServiceLoop<RagEvent> rag;
    RazuvodEngineErrorCollector error_collector;
    std::optional<GlossaryDatabaseEventSender> glossary_database;
    // Signalled at shutdown to abandon the cloud recogniser's transfers still running.
    std::stop_source cloud_transfers;
    // Set at shutdown, so that the LLM loops give up the streamed answers still generating.
    rt::WatchSender<bool> shutting_down;
    bool proofreading_enabled = false;
    rt::JoinHandle<void> collector_task;
    // One task per loop created by an adding operation or by set_glossary_database: it waits
    // for the loop's end and hands a failure to the collector. Kept so that shutdown can wait
    // for them; finished ones are dropped as new ones start.
    std::vector<rt::JoinHandle<void>> join_watchers;

    template <class Loop>
    void spawn_join_watcher(Loop loop) {
        std::erase_if(join_watchers,
                      [](const rt::JoinHandle<void>& watcher) { return watcher.is_finished(); });
        join_watchers.push_back(rt::spawn(
            "LoopWatcher", [loop = std::move(loop), collector = error_collector]() mutable {
                if (auto joined = loop.join(); !joined) {
                    collector.collect(std::move(joined.error()));
                }
            }));
    }

    void collect(Result<void> outcome) const {
        if (!outcome) {
            error_collector.collect(std::move(outcome.error()));
        }
    }

    template <class Key>
    Result<Key> add_background_task(BackgroundTaskLoops<Key>& loops,
                                    TranscriptBackgroundEventLoopState<Key> state,
                                    TranscriptInstanceKey instance_key, Location where) {
        // Two live loops of one kind would do the session's work twice, and a stop request
        // finds only the first.
        if (find_by_instance(loops, instance_key)) {
            return fail(EngineError::task_already_started(), where);
        }
        BackgroundTaskEventLoop loop;
        const Key key = RZ_TRY_AT(
            where,
            loops.try_insert_with_key([&](Key key) -> Result<TranscriptBackgroundEventSender<Key>> {
                auto started = RZ_TRY(BackgroundTaskEventLoop::create<TranscriptBackgroundEvent>(
                    std::string(BackgroundTaskKind<Key>::NAME), std::move(state),
                    TranscriptBackgroundData<Key>{key, instance_key}, error_collector));
                loop = std::move(started.loop);
                return std::move(started.sender);
            }));
        spawn_join_watcher(std::move(loop));
        return key;
    }
};

RazuvodEngine::RazuvodEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RazuvodEngine::RazuvodEngine(RazuvodEngine&& other) noexcept = default;
RazuvodEngine& RazuvodEngine::operator=(RazuvodEngine&& other) noexcept = default;
RazuvodEngine::~RazuvodEngine() = default;

RazuvodEngine RazuvodEngine::create() {
    return create(RazuvodEngineOptions{});
}

RazuvodEngine RazuvodEngine::create(RazuvodEngineOptions options) {
    ErrorCollectorTask collector = start_error_collector();
    // The inference thread's own failures (a model in this process) reach the same collector.
    llm::set_inference_failure_collector(RazuvodEngineErrorCollector::static_collect_sync);
    std::stop_source cloud_transfers;
    options.cloud_transcriber.limits.abandon = cloud_transfers.get_token();
    auto speaker_embedding = SingletonEventLoop::create<SpeakerEmbeddingEvent>(
        "SpeakerEmbedding", SpeakerEmbeddingEventLoopState(), collector.collector);
    auto proofreading = SingletonEventLoop::create<ProofreadingEvent>(
        "Proofreading", ProofreadingEventLoopState(), collector.collector);
    auto transcriber_state = TranscriberEventLoopState::create(
        speaker_embedding.sender, proofreading.sender,
        [cloud = std::move(options.cloud_transcriber)](const TranscriberModel& model) {
            return build_recognizer(model, cloud);
        },
        rt::real_clock(), collector.collector);
    auto transcriber = SingletonEventLoop::create<TranscriberEvent>(
        "Transcriber", std::move(transcriber_state.state), collector.collector,
        std::move(transcriber_state.data));
    auto rag = SingletonEventLoop::create<RagEvent>(
        "RAG",
        RagEventLoopState({.searcher_factory = std::move(options.rag_searcher_factory),
                           .resolve_llm_sender = std::move(options.resolve_llm_sender)}),
        collector.collector);
    return RazuvodEngine(std::make_unique<Impl>(Impl{
        .error_callback = std::move(collector.callback_slot),
        .microbenches = std::nullopt,
        .transcriber = std::move(transcriber),
        .speaker_embedding = std::move(speaker_embedding),
        .proofreading = std::move(proofreading),
        .transcript_instances = {},
        .audio_pipelines = {},
        .summarize_loops = {},
        .proofread_loops = {},
        .translate_loops = {},
        .llm_loops = {},
        .llm_senders = {},
        .llm_facade_factory = std::move(options.llm_facade_factory),
        .rag = std::move(rag),
        .error_collector = std::move(collector.collector),
        .glossary_database = std::nullopt,
        .cloud_transfers = std::move(cloud_transfers),
        .shutting_down = rt::Watch<bool>(false).sender,
        .collector_task = std::move(collector.task),
        .join_watchers = {},
    }));
}

void RazuvodEngine::set_error_callback(ErrorCallback callback) {
    impl_->error_callback->set(std::move(callback));
}

void RazuvodEngine::add_llm(AIModelType kind, LLMConfig config) {
    auto started = SingletonEventLoop::create<LLMEvent>(
        "LLM",
        LLMEventLoopState(std::move(config),
                          {.facade_factory = impl_->llm_facade_factory,
                           .engine_shutdown = impl_->shutting_down.subscribe()}),
        impl_->error_collector);
    impl_->llm_loops.insert_or_assign(kind, std::move(started.loop));
    impl_->llm_senders.insert_or_assign(kind, std::move(started.sender));
}

std::optional<LLMEventSender> RazuvodEngine::llm_event_sender(AIModelType kind) const {
    const auto found = impl_->llm_senders.find(kind);
    if (found == impl_->llm_senders.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<LLMEventSender> RazuvodEngine::first_llm_event_sender() const {
    const auto first = std::ranges::min_element(impl_->llm_senders, {},
                                                [](const auto& entry) { return entry.first; });
    if (first == impl_->llm_senders.end()) {
        return std::nullopt;
    }
    return first->second;
}

void RazuvodEngine::set_glossary_database(GlossaryDatabaseEventLoopState state) {
    auto started = SingletonEventLoop::create<GlossaryDatabaseEvent>(
        "GlossaryDatabase", std::move(state), impl_->error_collector);
    impl_->glossary_database = std::move(started.sender);
    impl_->spawn_join_watcher(std::move(started.loop));
}

TranscriberEventSender RazuvodEngine::transcriber() const {
    return impl_->transcriber.sender;
}

SpeakerEmbeddingEventSender RazuvodEngine::speaker_embedding() const {
    return impl_->speaker_embedding.sender;
}

ProofreadingEventSender RazuvodEngine::proofreading() const {
    return impl_->proofreading.sender;
}

RagEventSender RazuvodEngine::rag() const {
    return impl_->rag.sender;
}

std::optional<GlossaryDatabaseEventSender> RazuvodEngine::glossary_database() const {
    return impl_->glossary_database;
}

void RazuvodEngine::set_proofreading(bool enabled) {
    impl_->proofreading_enabled = enabled;
}

bool RazuvodEngine::proofreading_enabled() const {
    return impl_->proofreading_enabled;
}

Result<TranscriptInstanceKey> RazuvodEngine::add_transcript_instance(TranscriptInstance instance,
                                                                     Location where) {
    clean_senders();
    InstanceEventLoop loop;
    const TranscriptInstanceKey key = RZ_TRY_AT(
        where,
        impl_->transcript_instances.try_insert_with_key(
            [&](TranscriptInstanceKey key) -> Result<TranscriptInstanceEventSender> {
                // Stored transcriptions are announced under the instance's key;
                // failing result handlers reach the error collector.
                instance.set_inserted_notifier([key](std::int64_t transcription_id) {
                    NotificationCenter::spawn_notify(
                        NotificationType::TranscriptionInserted{transcription_id, key});
                });
                instance.set_error_reporter([collector = impl_->error_collector](ErrorStack error) {
                    collector.collect(std::move(error));
                });
                auto started = RZ_TRY(InstanceEventLoop::create<TranscriptInstanceEvent>(
                    "TranscriptInstance",
                    TranscriptInstanceEventLoopState::create(std::move(instance), key),
                    TranscriptInstanceEventData{key, SummarySaveLock()}, impl_->error_collector));
                loop = std::move(started.loop);
                return std::move(started.sender);
            }));
    impl_->spawn_join_watcher(std::move(loop));
    return key;
}

Result<TranscriptAudioPipelineKey> RazuvodEngine::add_transcript_audio_pipeline(
    TranscriptInstanceKey instance_key, TranscriptAudioPipelineArgs args, Location where) {
    clean_senders();
    auto instance_sender = transcript_instance(instance_key);
    if (!instance_sender) {
        return fail(EngineError::transcript_instance_not_found(), where);
    }
    auto state = RZ_TRY_AT(where, TranscriptAudioPipelineEventLoopState::create(
                                      std::move(*instance_sender), std::move(args)));
    std::string name = state.name();
    std::shared_ptr<const CapturedAudio> captured = state.captured_audio();
    rt::WatchReceiver<AudioPipelineStatus> status = state.status_receiver();
    InstanceEventLoop loop;
    const TranscriptAudioPipelineKey key = RZ_TRY_AT(
        where,
        impl_->audio_pipelines.try_insert_with_key(
            [&](TranscriptAudioPipelineKey key) -> Result<TranscriptAudioPipelineEventSender> {
                auto started = RZ_TRY(InstanceEventLoop::create<TranscriptAudioPipelineEvent>(
                    std::move(name), std::move(state),
                    TranscriptAudioPipelineEventData{key, captured, status},
                    impl_->error_collector));
                loop = std::move(started.loop);
                return std::move(started.sender);
            }));
    impl_->spawn_join_watcher(std::move(loop));
    return key;
}

std::optional<TranscriptInstanceEventSender> RazuvodEngine::transcript_instance(
    TranscriptInstanceKey key) const {
    const TranscriptInstanceEventSender* sender = impl_->transcript_instances.get(key);
    if (sender == nullptr || sender->is_closed()) {
        return std::nullopt;
    }
    return *sender;
}

std::optional<TranscriptAudioPipelineEventSender> RazuvodEngine::transcript_audio_pipeline(
    TranscriptAudioPipelineKey key) const {
    const TranscriptAudioPipelineEventSender* sender = impl_->audio_pipelines.get(key);
    if (sender == nullptr || sender->is_closed()) {
        return std::nullopt;
    }
    return *sender;
}

std::vector<TranscriptInstanceKey> RazuvodEngine::get_all_transcript_instance_keys() const {
    std::vector<TranscriptInstanceKey> keys;
    impl_->transcript_instances.for_each(
        [&](TranscriptInstanceKey key, const TranscriptInstanceEventSender& sender) {
            if (!sender.is_closed()) {
                keys.push_back(key);
            }
        });
    return keys;
}

std::vector<TranscriptAudioPipelineEventSender> RazuvodEngine::get_all_transcript_pipelines()
    const {
    std::vector<TranscriptAudioPipelineEventSender> senders;
    impl_->audio_pipelines.for_each(
        [&](TranscriptAudioPipelineKey /*key*/, const TranscriptAudioPipelineEventSender& sender) {
            if (!sender.is_closed()) {
                senders.push_back(sender);
            }
        });
    return senders;
}

Result<TranscriptProofreadKey> RazuvodEngine::add_transcript_proofread(
    TranscriptBackgroundEventLoopState<TranscriptProofreadKey> state,
    TranscriptInstanceKey instance_key, Location where) {
    clean_senders();
    return impl_->add_background_task(impl_->proofread_loops, std::move(state), instance_key,
                                      where);
}

Result<TranscriptSummarizeKey> RazuvodEngine::add_transcript_summarize(
    TranscriptBackgroundEventLoopState<TranscriptSummarizeKey> state,
    TranscriptInstanceKey instance_key, Location where) {
    clean_senders();
    return impl_->add_background_task(impl_->summarize_loops, std::move(state), instance_key,
                                      where);
}

Result<TranscriptTranslateKey> RazuvodEngine::add_transcript_translate(
    TranscriptBackgroundEventLoopState<TranscriptTranslateKey> state,
    TranscriptInstanceKey instance_key, Location where) {
    clean_senders();
    return impl_->add_background_task(impl_->translate_loops, std::move(state), instance_key,
                                      where);
}

std::optional<TranscriptBackgroundEventSender<TranscriptProofreadKey>>
RazuvodEngine::transcript_proofread_with_instance_key(TranscriptInstanceKey instance_key) const {
    return find_by_instance(impl_->proofread_loops, instance_key);
}

std::optional<TranscriptBackgroundEventSender<TranscriptSummarizeKey>>
RazuvodEngine::transcript_summarize_with_instance_key(TranscriptInstanceKey instance_key) const {
    return find_by_instance(impl_->summarize_loops, instance_key);
}

std::optional<TranscriptBackgroundEventSender<TranscriptTranslateKey>>
RazuvodEngine::transcript_translate_with_instance_key(TranscriptInstanceKey instance_key) const {
    return find_by_instance(impl_->translate_loops, instance_key);
}

void RazuvodEngine::clean_senders() {
    retain_receiving(impl_->audio_pipelines);
    retain_receiving(impl_->transcript_instances);
    retain_receiving(impl_->summarize_loops);
    retain_receiving(impl_->proofread_loops);
    retain_receiving(impl_->translate_loops);
}

Result<void> RazuvodEngine::close_transcript_instance(TranscriptInstanceKey key, Location where) {
    auto sender = impl_->transcript_instances.remove(key);
    if (!sender) {
        return fail(EngineError::not_found("Transcript instance"), where);
    }
    clean_senders();
    if (auto closed = close(*sender, where); !closed) {
        return closed;
    }
    clean_senders();
    return {};
}

void RazuvodEngine::start_microbenches(MicrobenchStarters starters) {
    if (impl_->microbenches) {
        return;
    }
    impl_->microbenches = engine::start_microbenches(std::move(starters));
}

void RazuvodEngine::cancel_and_wait_microbenches(const rt::Clock& clock) {
    auto handles = std::exchange(impl_->microbenches, std::nullopt);
    if (!handles) {
        return;
    }
    stop_microbenches(std::move(*handles), clock);
}

void RazuvodEngine::shutdown(const rt::Clock& clock) && {
    Impl& engine = *impl_;

    cancel_and_wait_microbenches(clock);
    // Before anything waits on an LLM loop: a streamed answer would hold its loop, and every
    // request queued behind it, until its generation ends.
    engine.shutting_down.send(true);
    CloudTransferBound cloud_bound(clock, engine.cloud_transfers);
    // The audio still queued for transcription is dropped: a user who wanted its text waited
    // for it before quitting. Each pipeline then ends once the batch in hand is answered, its
    // rows stored and its files closed, while the instances and the glossary still answer.
    engine.audio_pipelines.for_each(
        [&](TranscriptAudioPipelineKey /*key*/, const TranscriptAudioPipelineEventSender& sender) {
            // A pipeline already finishing, which drops the request as it ends, is done.
            engine.collect(finish_until_gone(sender));
            // A loop that ended meanwhile has nothing left to drop.
            (void)force_cancel_transcribe(sender);
        });
    engine.audio_pipelines.for_each(
        [](TranscriptAudioPipelineKey /*key*/, const TranscriptAudioPipelineEventSender& sender) {
            rt::select_biased({sender.when_closed()});
        });
    // Every background task runs its last steps, while the instances can still answer, and
    // ends; its loop ends with it.
    finish_background_tasks(engine.proofread_loops, engine.error_collector);
    finish_background_tasks(engine.summarize_loops, engine.error_collector);
    finish_background_tasks(engine.translate_loops, engine.error_collector);
    wait_for_background_loops(engine.proofread_loops);
    wait_for_background_loops(engine.summarize_loops);
    wait_for_background_loops(engine.translate_loops);
    engine.transcript_instances.for_each(
        [&](TranscriptInstanceKey /*key*/, const TranscriptInstanceEventSender& sender) {
            engine.collect(close(sender));
        });
    engine.audio_pipelines.clear();
    engine.transcript_instances.clear();
    engine.summarize_loops.clear();
    engine.proofread_loops.clear();
    engine.translate_loops.clear();
    if (engine.glossary_database) {
        end_service_loop(*engine.glossary_database, engine.error_collector);
        engine.glossary_database.reset();
    }

    // The service loops end by request, in reverse order of creation: the transcriber holds
    // senders of the speaker-embedding and proofreading loops.
    for (const auto& [kind, sender] : engine.llm_senders) {
        end_service_loop(sender, engine.error_collector);
    }
    engine.llm_senders.clear();
    for (auto& [kind, loop] : engine.llm_loops) {
        engine.collect(loop.join());
    }
    engine.llm_loops.clear();
    end_service_loop(engine.rag.sender, engine.error_collector);
    release(engine.rag.sender);
    engine.collect(engine.rag.loop.join());
    end_service_loop(engine.transcriber.sender, engine.error_collector);
    release(engine.transcriber.sender);
    engine.collect(engine.transcriber.loop.join());
    end_service_loop(engine.proofreading.sender, engine.error_collector);
    release(engine.proofreading.sender);
    engine.collect(engine.proofreading.loop.join());
    end_service_loop(engine.speaker_embedding.sender, engine.error_collector);
    release(engine.speaker_embedding.sender);
    engine.collect(engine.speaker_embedding.loop.join());

    // The per-session loops end by their own rules once asked.
    for (rt::JoinHandle<void>& watcher : engine.join_watchers) {
        (void)watcher.join();
    }
    cloud_bound.stop();

    // The collector ends once the last copy of it is gone, after delivering what is queued.
    rt::JoinHandle<void> collector_task = std::move(engine.collector_task);
    impl_.reset();
    (void)collector_task.join();
}

const RazuvodEngineErrorCollector& RazuvodEngine::error_collector() const {
    return impl_->error_collector;
}

}  // namespace razuvod::engine
