// The names of the 33 UI events and the registry that lists them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "events/engine_events.hpp"
#include "events/event_name.hpp"
#include "events/events.hpp"
#include "events/llm_events.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app::events {
namespace {

// Checks the naming rules and the event registry against one table written by hand. The rules turn
// a type name into a hyphenated event name and a front-end key, and are tried on edge cases,
// largely at compile time. The table follows registration order while the registry iterates by
// event name, so the registry test sorts a copy of the table before it walks both side by side.
// The duplicate test needs neither the table nor a mount and builds a registry of its own.
struct Names {
    // The spelling the other two names follow from: LLMStreamEvent gives llm-stream-event and
    // llmStreamEvent.
    std::string_view type_name;
    std::string_view event_name;
    // Uses the same word cuts as the event name, but only the first word is put in lower case, as
    // a whole: llmStreamEvent, not lLMStreamEvent.
    std::string_view frontend_key;
};

// In registration order.
constexpr Names ALL_EVENTS[] = {
    {"TranscriptSummaryEvent", "transcript-summary-event", "transcriptSummaryEvent"},
    {"TranscriptPipelineStatusEvent", "transcript-pipeline-status-event",
     "transcriptPipelineStatusEvent"},
    {"TranscriptInstanceStateEvent", "transcript-instance-state-event",
     "transcriptInstanceStateEvent"},
    {"EngineErrorEvent", "engine-error-event", "engineErrorEvent"},
    {"OptionalModelMissingEvent", "optional-model-missing-event", "optionalModelMissingEvent"},
    {"TranscriptInstanceTaskCompletedEvent", "transcript-instance-task-completed-event",
     "transcriptInstanceTaskCompletedEvent"},
    {"TranscriberEvent", "transcriber-event", "transcriberEvent"},
    {"TranscriberStateEvent", "transcriber-state-event", "transcriberStateEvent"},
    {"TranscriptHistoryUpdatedEvent", "transcript-history-updated-event",
     "transcriptHistoryUpdatedEvent"},
    {"TranscriptSearchProgressEvent", "transcript-search-progress-event",
     "transcriptSearchProgressEvent"},
    {"TranscriptSummarizeStartEvent", "transcript-summarize-start-event",
     "transcriptSummarizeStartEvent"},
    {"TranscriptSummarizeFinishedEvent", "transcript-summarize-finished-event",
     "transcriptSummarizeFinishedEvent"},
    {"TranscriptFinalSummarizeStartEvent", "transcript-final-summarize-start-event",
     "transcriptFinalSummarizeStartEvent"},
    {"TranscriptFinalSummarizeFinishedEvent", "transcript-final-summarize-finished-event",
     "transcriptFinalSummarizeFinishedEvent"},
    {"TranscriptVariantTextAddedEvent", "transcript-variant-text-added-event",
     "transcriptVariantTextAddedEvent"},
    {"TranscriptLlmFailureEvent", "transcript-llm-failure-event", "transcriptLlmFailureEvent"},
    {"CheckAiModelHashEvent", "check-ai-model-hash-event", "checkAiModelHashEvent"},
    {"DownloadProgressEvent", "download-progress-event", "downloadProgressEvent"},
    {"TranscriptDataEvent", "transcript-data-event", "transcriptDataEvent"},
    {"TranscriptionTextEvent", "transcription-text-event", "transcriptionTextEvent"},
    {"TranscriptDeviceConnectionEvent", "transcript-device-connection-event",
     "transcriptDeviceConnectionEvent"},
    {"LLMStreamEvent", "llm-stream-event", "llmStreamEvent"},
    {"LLMStreamEndEvent", "llm-stream-end-event", "llmStreamEndEvent"},
    {"LLMStreamErrorEvent", "llm-stream-error-event", "llmStreamErrorEvent"},
    {"LLMStateEvent", "llm-state-event", "llmStateEvent"},
    {"LLMProcessLogStateEvent", "llm-process-log-state-event", "llmProcessLogStateEvent"},
    {"BenchMicrobenchCompletedEvent", "bench-microbench-completed-event",
     "benchMicrobenchCompletedEvent"},
    {"TranscriptProofreadStatusEvent", "transcript-proofread-status-event",
     "transcriptProofreadStatusEvent"},
    {"TranscriptProofreadDiffEvent", "transcript-proofread-diff-event",
     "transcriptProofreadDiffEvent"},
    {"RagIngestProgressEvent", "rag-ingest-progress-event", "ragIngestProgressEvent"},
    {"RagSourceDragEvent", "rag-source-drag-event", "ragSourceDragEvent"},
    {"SidebarHistoryDragEvent", "sidebar-history-drag-event", "sidebarHistoryDragEvent"},
    {"RagChatLoadedEvent", "rag-chat-loaded-event", "ragChatLoadedEvent"},
};

TEST(EventNameTest, CutsWordsAtCaseChangesAndBeforeTheLastCapitalOfARun) {
    // In LLMStreamEndEvent the capitals L, L, M, S are followed by a small t, so S starts the next
    // word and the cut falls before it: llm, stream, end, event. A static_assert makes a broken
    // rule fail the build rather than the run.
    static_assert(event_name<"LLMStreamEndEvent">() == "llm-stream-end-event");
    static_assert(event_name<"CheckAiModelHashEvent">() == "check-ai-model-hash-event");
    // The run A, B, E is cut once, before E, so A and B stay together as one word.
    static_assert(event_name<"ABEvent">() == "ab-event");
    // A name of one word gets no cut, and so no leading hyphen.
    static_assert(event_name<"Event">() == "event");
    // The constants on the event types must agree with the free function, since emitting and
    // registering work with types rather than spelled names.
    static_assert(LLMProcessLogStateEvent::NAME == "llm-process-log-state-event");
    static_assert(TranscriberEvent::TYPE_NAME == "TranscriberEvent");

    // The words after the first keep their capital, so only LLM changes here.
    EXPECT_EQ(frontend_key("LLMStreamErrorEvent"), "llmStreamErrorEvent");
    EXPECT_EQ(frontend_key("ABEvent"), "abEvent");
    EXPECT_EQ(frontend_key("Event"), "event");
}

TEST(EventRegistryTest, HoldsThe33EventsByTheirNamesInByteOrder) {
    std::vector<Names> expected(std::begin(ALL_EVENTS), std::end(ALL_EVENTS));
    // string_view compares by bytes, and a hyphen sorts before the letters. That puts
    // transcript-variant-text-added-event before transcription-text-event, although a reader might
    // expect them the other way round.
    std::ranges::sort(expected, {}, &Names::event_name);

    const UiEventRegistry registry = events();
    // Must hold before the walk: the loop advances the registry's iterator once per expected name
    // without checking for the end.
    ASSERT_EQ(registry.entries().size(), expected.size());
    auto entry = registry.entries().begin();
    for (const Names& names : expected) {
        EXPECT_EQ(entry->first, names.event_name);
        EXPECT_EQ(entry->second.type_name, names.type_name);
        // The key is not read from the registry but derived from the stored type name, so this
        // covers the rule for all the listed types.
        EXPECT_EQ(frontend_key(entry->second.type_name), names.frontend_key);
        ++entry;
    }
    // Both ends are spelled out, so the order is also pinned by literals and not only by the sort
    // above.
    EXPECT_EQ(registry.entries().begin()->first, "bench-microbench-completed-event");
    EXPECT_EQ(registry.entries().rbegin()->first, "transcription-text-event");
}

TEST(EventRegistryDeathTest, ADuplicateNameStopsTheProcessNamingIt) {
    UiEventRegistry registry;
    registry.add<LLMStreamEvent>();
    // The first add runs in the test process and must succeed; only the second runs in the child
    // process that is expected to exit. The clash is found while registering, before any mount.
    EXPECT_EXIT(registry.add<LLMStreamEvent>(), ::testing::ExitedWithCode(rt::PANIC_EXIT_STATUS),
                "Another event with name llm-stream-event is already registered!");
}

}  // namespace
}  // namespace razuvod::app::events
