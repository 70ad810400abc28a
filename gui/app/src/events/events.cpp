/*
 * Builds the registry of the application's UI events, pairing each payload type with the event
 * name it is expected to have. events() fills a local registry through add(), which compares the
 * two names at compile time, and returns it by value, so each call builds a new one. A new event
 * needs its payload header included here and a line in events().
 */
#include "events/events.hpp"

#include "events/device_connection_event.hpp"
#include "events/engine_events.hpp"
#include "events/ingest_progress_event.hpp"
#include "events/llm_events.hpp"
#include "events/model_events.hpp"
#include "events/proofread_events.hpp"
#include "events/rag_chat_events.hpp"
#include "events/transcript_events.hpp"
#include "events/transcript_wrapper_events.hpp"

namespace razuvod::app::events {
namespace {

// Adds T, whose event name must be `Name`.
template <UiEvent T, detail::TypeNameLiteral Name>
void add(UiEventRegistry& registry) {
    // T::NAME comes from the payload type, Name from the literal written in events(). A mismatch
    // stops the build, so renaming a payload type cannot silently change the name that pages
    // listen for. For example, LLMStreamEndEvent has to yield "llm-stream-end-event", with the run
    // of capitals counted as one word.
    static_assert(T::NAME == Name.view(), "the event name differs from the name rule's");
    // Only the type is passed on; the literal serves the check above and is not handed to the
    // registry.
    registry.add<T>();
}

}  // namespace

UiEventRegistry events() {
    UiEventRegistry registry;
    add<TranscriptSummaryEvent, "transcript-summary-event">(registry);
    add<TranscriptPipelineStatusEvent, "transcript-pipeline-status-event">(registry);
    add<TranscriptInstanceStateEvent, "transcript-instance-state-event">(registry);
    add<EngineErrorEvent, "engine-error-event">(registry);
    add<OptionalModelMissingEvent, "optional-model-missing-event">(registry);
    add<TranscriptInstanceTaskCompletedEvent, "transcript-instance-task-completed-event">(registry);
    add<TranscriberEvent, "transcriber-event">(registry);
    add<TranscriberStateEvent, "transcriber-state-event">(registry);
    add<TranscriptHistoryUpdatedEvent, "transcript-history-updated-event">(registry);
    add<TranscriptSearchProgressEvent, "transcript-search-progress-event">(registry);
    add<TranscriptSummarizeStartEvent, "transcript-summarize-start-event">(registry);
    add<TranscriptSummarizeFinishedEvent, "transcript-summarize-finished-event">(registry);
    add<TranscriptFinalSummarizeStartEvent, "transcript-final-summarize-start-event">(registry);
    add<TranscriptFinalSummarizeFinishedEvent, "transcript-final-summarize-finished-event">(
        registry);
    add<TranscriptVariantTextAddedEvent, "transcript-variant-text-added-event">(registry);
    add<TranscriptLlmFailureEvent, "transcript-llm-failure-event">(registry);
    add<CheckAiModelHashEvent, "check-ai-model-hash-event">(registry);
    add<DownloadProgressEvent, "download-progress-event">(registry);
    add<TranscriptDataEvent, "transcript-data-event">(registry);
    add<TranscriptionTextEvent, "transcription-text-event">(registry);
    add<TranscriptDeviceConnectionEvent, "transcript-device-connection-event">(registry);
    add<LLMStreamEvent, "llm-stream-event">(registry);
    add<LLMStreamEndEvent, "llm-stream-end-event">(registry);
    add<LLMStreamErrorEvent, "llm-stream-error-event">(registry);
    add<LLMStateEvent, "llm-state-event">(registry);
    add<LLMProcessLogStateEvent, "llm-process-log-state-event">(registry);
    add<BenchMicrobenchCompletedEvent, "bench-microbench-completed-event">(registry);
    add<TranscriptProofreadStatusEvent, "transcript-proofread-status-event">(registry);
    add<TranscriptProofreadDiffEvent, "transcript-proofread-diff-event">(registry);
    // The type lives in the rag namespace, but the namespace adds nothing to the event name:
    // RagIngestProgressEvent alone accounts for "rag-ingest-progress-event".
    add<rag::RagIngestProgressEvent, "rag-ingest-progress-event">(registry);
    add<RagSourceDragEvent, "rag-source-drag-event">(registry);
    add<SidebarHistoryDragEvent, "sidebar-history-drag-event">(registry);
    add<RagChatLoadedEvent, "rag-chat-loaded-event">(registry);
    return registry;
}

}  // namespace razuvod::app::events
