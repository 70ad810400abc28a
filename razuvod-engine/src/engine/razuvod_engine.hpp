#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/llm_config.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"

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

// The one object through which the application reaches the engine's services. It owns the
// long-lived service loops (speaker embedding, proofreading, transcriber, retrieval, one LLM
// loop per model kind, glossary database), keeps the senders of the per-session loops
// (transcript instances, audio pipelines, background tasks) under slot keys, and owns the
// engine error collector with the slot for the application's error callback.
//
// Mutating operations need exclusive access, which callers get by locking RAZUVOD_ENGINE.
// Requests go through copied senders, so a caller may release the lock before it waits for a
// reply.
class RazuvodEngine {
  public:
    // Starts the error collector, then the loops "SpeakerEmbedding", "Proofreading",
    // "Transcriber" (with the senders of the first two) and "RAG", in this order.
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

    // Creates the "GlossaryDatabase" loop from the state, replacing an earlier one.
    void set_glossary_database(GlossaryDatabaseEventLoopState state);

    // Copies of the service loops' senders.
    EventSender<TranscriberEvent, TranscriberEventData> transcriber() const;
    EventSender<SpeakerEmbeddingEvent> speaker_embedding() const;
    EventSender<ProofreadingEvent> proofreading() const;
    EventSender<RagEvent> rag() const;
    std::optional<EventSender<GlossaryDatabaseEvent>> glossary_database() const;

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

    // Removes the entries of every per-session loop that has stopped receiving; their keys
    // become stale.
    void clean_senders();

    // Removes the instance's entry and asks its loop to close. A key that names no stored
    // instance fails with NotFound("Transcript instance").
    Result<void> close_transcript_instance(TranscriptInstanceKey key,
                                           Location where = std::source_location::current());

    // Shuts the engine down and waits until every loop it started has ended: asks every audio
    // pipeline to finish and every instance to close, releases its senders, waits for the
    // per-session loops, then ends the service loops one after another (the transcriber
    // before the loops it uses) and finally the error collector. Failures on the way go to
    // the collector. No other copy of a service loop's sender may be kept past this call.
    void shutdown() &&;

  private:
    friend class EngineSlot;

    struct Impl;

    explicit RazuvodEngine(std::unique_ptr<Impl> impl);

    const RazuvodEngineErrorCollector& error_collector() const;

    std::unique_ptr<Impl> impl_;
};

}  // namespace razuvod::engine
