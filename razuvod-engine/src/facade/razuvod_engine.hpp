#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/llm/llm_config.hpp"
#include "engine/event_loop/llm/llm_facade_factory.hpp"
#include "engine/event_loop/task/transcript_background_event.hpp"
#include "engine/microbench.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "facade/resolve_llm_sender.hpp"
#include "runtime/clock.hpp"
#include "services/cloud/openai_transcriber.hpp"
#include "services/event_loop/rag/corpus_rag_searcher.hpp"
#include "services/event_loop/rag/llm_sender_resolver.hpp"
#include "services/event_loop/rag/rag_searcher.hpp"

namespace razuvod::engine {

// The services' own types; callers include the headers of the services they use.
struct SpeakerEmbeddingEvent;
struct ProofreadingEvent;
struct TranscriberEvent;
struct TranscriberEventData;
struct RagEvent;
struct LLMEvent;
struct GlossaryDatabaseEvent;
class GlossaryDatabaseEventLoopState;
struct TranscriptInstance;
struct TranscriptInstanceEvent;
struct TranscriptInstanceEventData;
struct TranscriptAudioPipelineArgs;
struct TranscriptAudioPipelineEvent;
struct TranscriptAudioPipelineEventData;
template <class Key>
class TranscriptBackgroundEventLoopState;

// How the engine's services are built; the defaults are the running system's.
struct RazuvodEngineOptions {
    // The transcriber loop's cloud recogniser: the service address, its retry clock and its
    // request limits.
    OpenAITranscriberOptions cloud_transcriber{};
    // How the LLM loops start their models: one worker process per model.
    LLMFacadeFactory llm_facade_factory = process_facade_factory();
    // How the "RAG" loop builds the searcher of an ensured configuration: the retrieval
    // library's corpus searcher.
    RagSearcherFactory rag_searcher_factory = corpus_searcher_factory();
    // How the searcher's query transformers find their LLM loop: in the engine of
    // RAZUVOD_ENGINE.
    LlmSenderResolver resolve_llm_sender = engine::resolve_llm_sender;
};

// The one object through which the application reaches the engine's services. It owns the
// long-lived service loops (speaker embedding, proofreading, transcriber, retrieval, one LLM
// loop per model kind, glossary database), keeps the senders of the per-session loops
// (transcript instances, audio pipelines, background tasks) under slot keys, owns the engine
// error collector with the slot for the application's error callback, and holds the
// micro-benchmarks' tasks.
//
// Mutating operations need exclusive access, which callers get by locking RAZUVOD_ENGINE.
// Requests go through copied senders, so a caller may release the lock before it waits for a
// reply.
class RazuvodEngine {
  public:
    // Starts the error collector, then the loops "SpeakerEmbedding", "Proofreading",
    // "Transcriber" (with the senders of the first two) and "RAG", in this order.
    static RazuvodEngine create(RazuvodEngineOptions options);
    // With the running system's options, built here rather than at every caller.
    static RazuvodEngine create();

    RazuvodEngine(RazuvodEngine&& other) noexcept;
    RazuvodEngine& operator=(RazuvodEngine&& other) noexcept;
    // Releases everything without waiting: the loops end by themselves once their senders are
    // gone.
    ~RazuvodEngine();

    // Replaces the application's error callback; waits while the collector runs the old one.
    void set_error_callback(ErrorCallback callback);

    // Creates an "LLM" loop for `kind`, replacing an earlier one: the earlier loop is left
    // running and ends once no other sender of it is left.
    void add_llm(AIModelType kind, LLMConfig config);
    std::optional<EventSender<LLMEvent>> llm_event_sender(AIModelType kind) const;
    // The loop of the smallest kind among those added, so the choice is the same on every run;
    // none without LLM loops.
    std::optional<EventSender<LLMEvent>> first_llm_event_sender() const;

    // Creates the "GlossaryDatabase" loop from the state, replacing an earlier one.
    void set_glossary_database(GlossaryDatabaseEventLoopState state);

    // Copies of the service loops' senders.
    EventSender<TranscriberEvent, TranscriberEventData> transcriber() const;
    EventSender<SpeakerEmbeddingEvent> speaker_embedding() const;
    EventSender<ProofreadingEvent> proofreading() const;
    EventSender<RagEvent> rag() const;
    std::optional<EventSender<GlossaryDatabaseEvent>> glossary_database() const;

    // The proofreading switch, copied from the settings at every recording start; off until
    // then.
    void set_proofreading(bool enabled);
    bool proofreading_enabled() const;

    // Starts a "TranscriptInstance" loop for the instance, which learns its key first.
    Result<TranscriptInstanceKey> add_transcript_instance(
        TranscriptInstance instance, Location where = std::source_location::current());
    // Starts an audio-pipeline loop for a stored instance whose loop still runs; otherwise
    // fails with TranscriptInstanceNotFound.
    Result<TranscriptAudioPipelineKey> add_transcript_audio_pipeline(
        TranscriptInstanceKey instance_key, TranscriptAudioPipelineArgs args,
        Location where = std::source_location::current());

    // The sender stored under the key, while its loop is still receiving.
    std::optional<InstanceEventSender<TranscriptInstanceEvent, TranscriptInstanceEventData>>
    transcript_instance(TranscriptInstanceKey key) const;
    std::optional<
        InstanceEventSender<TranscriptAudioPipelineEvent, TranscriptAudioPipelineEventData>>
    transcript_audio_pipeline(TranscriptAudioPipelineKey key) const;

    // The stored entries whose loops are still receiving, in slot order.
    std::vector<TranscriptInstanceKey> get_all_transcript_instance_keys() const;
    std::vector<InstanceEventSender<TranscriptAudioPipelineEvent, TranscriptAudioPipelineEventData>>
    get_all_transcript_pipelines() const;

    // Starts a background-task loop for the instance from the state, whose task implementation
    // must be set (otherwise NotInitialized("TaskImpl"), and nothing is stored). The loop learns
    // its key and the instance key as its data. While a loop of the kind still serves the
    // instance, a second one is refused with TaskAlreadyStarted and nothing is stored.
    Result<TranscriptProofreadKey> add_transcript_proofread(
        TranscriptBackgroundEventLoopState<TranscriptProofreadKey> state,
        TranscriptInstanceKey instance_key, Location where = std::source_location::current());
    Result<TranscriptSummarizeKey> add_transcript_summarize(
        TranscriptBackgroundEventLoopState<TranscriptSummarizeKey> state,
        TranscriptInstanceKey instance_key, Location where = std::source_location::current());
    Result<TranscriptTranslateKey> add_transcript_translate(
        TranscriptBackgroundEventLoopState<TranscriptTranslateKey> state,
        TranscriptInstanceKey instance_key, Location where = std::source_location::current());

    // The sender of the loop of that kind serving the instance, while that loop is still
    // receiving.
    std::optional<TranscriptBackgroundEventSender<TranscriptProofreadKey>>
    transcript_proofread_with_instance_key(TranscriptInstanceKey instance_key) const;
    std::optional<TranscriptBackgroundEventSender<TranscriptSummarizeKey>>
    transcript_summarize_with_instance_key(TranscriptInstanceKey instance_key) const;
    std::optional<TranscriptBackgroundEventSender<TranscriptTranslateKey>>
    transcript_translate_with_instance_key(TranscriptInstanceKey instance_key) const;

    // Removes the entries of every per-session loop that has stopped receiving; their keys
    // become stale.
    void clean_senders();

    // Removes the instance's entry and asks its loop to close. A key that names no stored
    // instance fails with NotFound("Transcript instance").
    Result<void> close_transcript_instance(TranscriptInstanceKey key,
                                           Location where = std::source_location::current());

    // Starts the LLM and the speech-model micro-benchmarks. Only the first call has an effect.
    void start_microbenches(MicrobenchStarters starters);
    // Requests real-work priority so running micro-benchmarks stop, and waits for both at once,
    // at most 5 s on `clock`; a late or broken benchmark is only logged. Returns at once when
    // none were started.
    void cancel_and_wait_microbenches(const rt::Clock& clock = rt::real_clock());

    // Shuts the engine down and waits until every loop it started has ended: stops the
    // micro-benchmarks, asks every audio pipeline to finish, lets every background task run
    // its last steps and waits for it, asks every instance to close, then asks the glossary
    // loop and the service loops to finish, one after another (the transcriber before the
    // loops it uses), and waits for each. Every loop ends by request, so a copy of its sender
    // still held elsewhere does not keep it alive. A cloud transfer still running 5 s (on
    // `clock`) after the start is abandoned: its transcription fails, and the failure is
    // logged and collected. Failures on the way go to the collector; the collector ends last.
    void shutdown(const rt::Clock& clock = rt::real_clock()) &&;

  private:
    friend class EngineSlot;

    struct Impl;

    explicit RazuvodEngine(std::unique_ptr<Impl> impl);

    const RazuvodEngineErrorCollector& error_collector() const;

    std::unique_ptr<Impl> impl_;
};

}  // namespace razuvod::engine
