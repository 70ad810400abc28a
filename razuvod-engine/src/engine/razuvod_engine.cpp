/*
 * Runs the engine's event loops: it starts them, keeps their senders and ends them in order. The
 * service loops live as long as the engine, while loops for instances and audio pipelines are
 * added under slot-map keys. Adding such a loop stores its sender in a map and gives its handle to
 * a watcher task, which reports a failed end to the error collector. Lookups treat a closed sender
 * as absent, and clean_senders later removes it. Shutdown depends on letting go of senders before
 * joining the loops that read from them, with the collector last.
 */
#include "engine/razuvod_engine.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/event_loop/audio_pipeline.hpp"
#include "engine/event_loop/glossary_database.hpp"
#include "engine/event_loop/llm.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/rag.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "engine/event_loop/task/transcript_background_event.hpp"
#include "engine/event_loop/transcriber.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_map.hpp"
#include "error/engine_error.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

template <class Event, class Data = NoData>
using ServiceLoop = SingletonEventLoop::Started<Event, Data>;

template <class Key>
using BackgroundTaskLoops = SlotMap<Key, TranscriptBackgroundEventSender<Key>>;

// Lets go of a sender (or anything else) before its owner is destroyed.
template <class T>
void release(T& value) {
    // The move constructor empties the caller's value into this local, which is destroyed on
    // return. A bare std::move would only cast and release nothing.
    T released = std::move(value);
}

template <class Key, class Sender>
void retain_receiving(SlotMap<Key, Sender>& senders) {
    senders.retain([](Key /*key*/, const Sender& sender) { return !sender.is_closed(); });
}

}  // namespace

// Everything the engine owns. RazuvodEngine holds it by pointer, so moving the engine leaves the
// loops and maps where they are.
struct RazuvodEngine::Impl {
    // Comes from start_error_collector along with the collector, so set_error_callback can put a
    // callback in place after the collector task has started.
    std::shared_ptr<ErrorCallbackSlot> error_callback;
    ServiceLoop<TranscriberEvent, TranscriberEventData> transcriber;
    ServiceLoop<SpeakerEmbeddingEvent> speaker_embedding;
    ServiceLoop<ProofreadingEvent> proofreading;
    // Holds senders only. The loop's handle belongs to its join watcher, so erasing an entry
    // neither waits for the loop nor loses its failure.
    SlotMap<TranscriptInstanceKey, TranscriptInstanceEventSender> transcript_instances;
    SlotMap<TranscriptAudioPipelineKey, TranscriptAudioPipelineEventSender> audio_pipelines;
    BackgroundTaskLoops<TranscriptSummarizeKey> summarize_loops;
    BackgroundTaskLoops<TranscriptProofreadKey> proofread_loops;
    BackgroundTaskLoops<TranscriptTranslateKey> translate_loops;
    // Filled together with llm_senders under the same kind. They are separate maps so that
    // shutdown can drop every sender first and then join the loops.
    std::unordered_map<AIModelType, SingletonEventLoop> llm_loops;
    std::unordered_map<AIModelType, LLMEventSender> llm_senders;
    ServiceLoop<RagEvent> rag;
    // Copied into each watcher and handed to every loop at creation. The engine's own copy lasts
    // until shutdown resets Impl.
    RazuvodEngineErrorCollector error_collector;
    std::optional<GlossaryDatabaseEventSender> glossary_database;
    rt::JoinHandle<void> collector_task;
    // One task per loop created by an adding operation or by set_glossary_database: it waits
    // for the loop's end and hands a failure to the collector. Kept so that shutdown can wait
    // for them; finished ones are dropped as new ones start.
    std::vector<rt::JoinHandle<void>> join_watchers;

    // Takes over the loop's handle. Watchers that have finished are swept out first, so the vector
    // does not grow with every session of a long run.
    void spawn_join_watcher(detail::LoopHandle loop) {
        std::erase_if(join_watchers,
                      [](const rt::JoinHandle<void>& watcher) { return watcher.is_finished(); });
        // The join blocks this task instead of the caller. The task has its own copy of the
        // collector, so it can still report a failure after the loop has ended.
        join_watchers.push_back(rt::spawn(
            "LoopWatcher", [loop = std::move(loop), collector = error_collector]() mutable {
                if (auto joined = loop.join(); !joined) {
                    collector.collect(std::move(joined.error()));
                }
            }));
    }

    // For steps of shutdown, which returns nothing: a failure is passed on and the next step still
    // runs.
    void collect(Result<void> outcome) const {
        if (!outcome) {
            error_collector.collect(std::move(outcome.error()));
        }
    }
};

RazuvodEngine::RazuvodEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moved-from engine has a null impl_, and the methods dereference it without a check, so only
// destruction or assignment is allowed afterwards.
RazuvodEngine::RazuvodEngine(RazuvodEngine&& other) noexcept = default;
RazuvodEngine& RazuvodEngine::operator=(RazuvodEngine&& other) noexcept = default;
RazuvodEngine::~RazuvodEngine() = default;

RazuvodEngine RazuvodEngine::create() {
    ErrorCollectorTask collector = start_error_collector();
    // This loop and the proofreading loop have to exist first, because the transcriber's state is
    // built from their senders.
    auto speaker_embedding = SingletonEventLoop::create<SpeakerEmbeddingEvent>(
        "SpeakerEmbedding", SpeakerEmbeddingEventLoopState(), collector.collector);
    auto proofreading = SingletonEventLoop::create<ProofreadingEvent>(
        "Proofreading", ProofreadingEventLoopState(), collector.collector);
    auto transcriber_state =
        TranscriberEventLoopState::create(speaker_embedding.sender, proofreading.sender);
    auto transcriber = SingletonEventLoop::create<TranscriberEvent>(
        "Transcriber", std::move(transcriber_state.state), collector.collector,
        std::move(transcriber_state.data));
    auto rag =
        SingletonEventLoop::create<RagEvent>("RAG", RagEventLoopState(), collector.collector);
    // The collector is moved into Impl only here, after the four service loops have been created
    // with it.
    return RazuvodEngine(std::make_unique<Impl>(Impl{
        .error_callback = std::move(collector.callback_slot),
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
        .rag = std::move(rag),
        .error_collector = std::move(collector.collector),
        .glossary_database = std::nullopt,
        .collector_task = std::move(collector.task),
        .join_watchers = {},
    }));
}

void RazuvodEngine::set_error_callback(ErrorCallback callback) {
    impl_->error_callback->set(std::move(callback));
}

// The handle stays in llm_loops and gets no join watcher, since shutdown joins these loops itself.
void RazuvodEngine::add_llm(AIModelType kind, LLMConfig config) {
    auto started = SingletonEventLoop::create<LLMEvent>("LLM", LLMEventLoopState(std::move(config)),
                                                        impl_->error_collector);
    impl_->llm_loops.insert_or_assign(kind, std::move(started.loop));
    impl_->llm_senders.insert_or_assign(kind, std::move(started.sender));
}

// Empty when no add_llm call was made for this kind.
std::optional<LLMEventSender> RazuvodEngine::llm_event_sender(AIModelType kind) const {
    const auto found = impl_->llm_senders.find(kind);
    if (found == impl_->llm_senders.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A second call replaces the stored sender. The earlier loop keeps its own watcher, which still
// reports how it ended.
void RazuvodEngine::set_glossary_database(GlossaryDatabaseEventLoopState state) {
    auto started = SingletonEventLoop::create<GlossaryDatabaseEvent>(
        "GlossaryDatabase", std::move(state), impl_->error_collector);
    impl_->glossary_database = std::move(started.sender);
    impl_->spawn_join_watcher(std::move(started.loop));
}

// Returns a copy that counts as a sender of its own: while a caller keeps it, the loop's queue
// stays open and shutdown waits at the join.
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

// The loop is started inside the insertion because its state and event data need the key, which
// exists only once the map has chosen a slot. A failed start comes back as the insertion's error,
// with the caller's location added, and no watcher is started.
Result<TranscriptInstanceKey> RazuvodEngine::add_transcript_instance(TranscriptInstance instance,
                                                                     Location where) {
    clean_senders();
    InstanceEventLoop loop;
    auto key = impl_->transcript_instances.try_insert_with_key(
        [&](TranscriptInstanceKey key) -> Result<TranscriptInstanceEventSender> {
            // Must come before the instance is moved into the loop state below.
            instance.instance_key = key;
            auto started = RZ_TRY(InstanceEventLoop::create<TranscriptInstanceEvent>(
                "TranscriptInstance",
                TranscriptInstanceEventLoopState::create(std::move(instance), key),
                TranscriptInstanceEventData{key, std::make_shared<std::mutex>()},
                impl_->error_collector));
            // The callback can return only the sender the map stores, so the handle leaves through
            // the captured local.
            loop = std::move(started.loop);
            return std::move(started.sender);
        });
    if (!key) {
        return std::unexpected(std::move(key.error()).add_caller(where));
    }
    impl_->spawn_join_watcher(std::move(loop));
    return *key;
}

// The pipeline's state is given a sender of its instance, so the instance must still be receiving;
// a key that is unknown or whose loop has ended fails with transcript_instance_not_found. The
// state is created before the insertion, so arguments it rejects never take up a key.
Result<TranscriptAudioPipelineKey> RazuvodEngine::add_transcript_audio_pipeline(
    TranscriptInstanceKey instance_key, TranscriptAudioPipelineArgs args, Location where) {
    clean_senders();
    auto instance_sender = transcript_instance(instance_key);
    if (!instance_sender) {
        return fail(EngineError::transcript_instance_not_found(), where);
    }
    auto state =
        TranscriptAudioPipelineEventLoopState::create(std::move(*instance_sender), std::move(args));
    if (!state) {
        return std::unexpected(std::move(state.error()).add_caller(where));
    }
    // Read before the call that moves the state. Arguments are evaluated in no fixed order, so
    // asking for the name there could read a state already moved from.
    std::string name = state->name();
    InstanceEventLoop loop;
    auto key = impl_->audio_pipelines.try_insert_with_key(
        [&](TranscriptAudioPipelineKey key) -> Result<TranscriptAudioPipelineEventSender> {
            auto started = RZ_TRY(InstanceEventLoop::create<TranscriptAudioPipelineEvent>(
                std::move(name), std::move(*state), TranscriptAudioPipelineEventData{key},
                impl_->error_collector));
            loop = std::move(started.loop);
            return std::move(started.sender);
        });
    if (!key) {
        return std::unexpected(std::move(key.error()).add_caller(where));
    }
    impl_->spawn_join_watcher(std::move(loop));
    return *key;
}

std::optional<TranscriptInstanceEventSender> RazuvodEngine::transcript_instance(
    TranscriptInstanceKey key) const {
    const TranscriptInstanceEventSender* sender = impl_->transcript_instances.get(key);
    // An ended loop's sender stays in the map until the next clean_senders, so an entry alone does
    // not mean the instance is alive.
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

// A snapshot: a loop may end right after its key was copied, so a later lookup of that key can
// still come back empty.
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

// The const lookups can only skip closed senders; the removal happens here, when something is
// added or an instance is closed.
void RazuvodEngine::clean_senders() {
    retain_receiving(impl_->audio_pipelines);
    retain_receiving(impl_->transcript_instances);
    retain_receiving(impl_->summarize_loops);
    retain_receiving(impl_->proofread_loops);
    retain_receiving(impl_->translate_loops);
}

Result<void> RazuvodEngine::close_transcript_instance(TranscriptInstanceKey key, Location where) {
    // Removed before the close request, so lookups stop finding the instance at once, even if
    // closing then fails. A second close of the same key gets not_found.
    auto sender = impl_->transcript_instances.remove(key);
    if (!sender) {
        return fail(EngineError::not_found("Transcript instance"), where);
    }
    clean_senders();
    if (auto closed = close(*sender, where); !closed) {
        return closed;
    }
    // Sweeps again for loops that ended while the instance was closing.
    clean_senders();
    return {};
}

// Consumes the engine: impl_ is null afterwards. Failures on the way go to the collector, which is
// therefore the last to end.
void RazuvodEngine::shutdown() && {
    Impl& engine = *impl_;

    // Pipelines are asked to finish before the instances are asked to close, because each pipeline
    // works with a sender of its instance.
    engine.audio_pipelines.for_each(
        [&](TranscriptAudioPipelineKey /*key*/, const TranscriptAudioPipelineEventSender& sender) {
            engine.collect(finish(sender));
        });
    engine.transcript_instances.for_each(
        [&](TranscriptInstanceKey /*key*/, const TranscriptInstanceEventSender& sender) {
            engine.collect(close(sender));
        });
    // Drops the engine's own senders of loops already asked to end; the watchers joined further
    // down wait for those loops.
    engine.audio_pipelines.clear();
    engine.transcript_instances.clear();
    engine.summarize_loops.clear();
    engine.proofread_loops.clear();
    engine.translate_loops.clear();
    engine.glossary_database.reset();

    // The service loops end once their queues are closed and drained, in reverse order of
    // creation: the transcriber holds senders of the speaker-embedding and proofreading loops.
    engine.llm_senders.clear();
    for (auto& [kind, loop] : engine.llm_loops) {
        engine.collect(loop.join());
    }
    engine.llm_loops.clear();
    // The sender is a member that would otherwise live until Impl is destroyed, and the join on
    // the next line would wait for a queue that this very object keeps open.
    release(engine.rag.sender);
    engine.collect(engine.rag.loop.join());
    release(engine.transcriber.sender);
    engine.collect(engine.transcriber.loop.join());
    release(engine.proofreading.sender);
    engine.collect(engine.proofreading.loop.join());
    release(engine.speaker_embedding.sender);
    engine.collect(engine.speaker_embedding.loop.join());

    // The per-session loops and the glossary loop end by their own rules once asked and once
    // their senders are gone.
    for (rt::JoinHandle<void>& watcher : engine.join_watchers) {
        (void)watcher.join();
    }

    // The collector ends once the last copy of it is gone, after delivering what is queued.
    rt::JoinHandle<void> collector_task = std::move(engine.collector_task);
    // Destroys the engine's copy of the collector. The task's handle was moved out just before, so
    // it outlives Impl; joining it ahead of this reset would wait on a copy still held here.
    impl_.reset();
    (void)collector_task.join();
}

// The reference points into Impl and ends with it. A copy made from it keeps the collector task
// running, and shutdown waits until that copy is gone.
const RazuvodEngineErrorCollector& RazuvodEngine::error_collector() const {
    return impl_->error_collector;
}

}  // namespace razuvod::engine
