#pragma once

// The steps every LLM task set-up of a recording begins with: find the model's LLM loop, hand it
// the llama.cpp device, take a lease on it, start its model, and build the background-task loop
// state over the recording's transcript instance; and the step it ends with, the registration of
// the task's loop in the engine.

#include <source_location>

#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "models/ai_model_type.hpp"
#include "recording_control/recording_start.hpp"

namespace razuvod::app::llm_tasks {

// What the front of a set-up took. Dropping it releases all of it; the set-up keeps it until
// the task's loop is registered, so the model stays leased while the task is built.
template <class Key>
struct LlmTaskFront {
    engine::LLMEventSender llm;
    // The set-up's own lease on the LLM loop; the task takes one of its own.
    engine::TaskAssigner lease;
    // Holds its own lease on the transcript instance.
    engine::TranscriptBackgroundEventLoopState<Key> state;
};

// Runs the front for `model`. The engine slot is locked only while the loop is looked up: an
// empty slot fails with EngineNotInitialized, a model without a loop with the ERROR line "LLM
// sender not found for {model}" and DisplayToUser "LLM sender not found". A failed request to
// the LLM or the instance loop is returned as it came.
template <class Key>
Result<LlmTaskFront<Key>> begin_llm_task(models::AIModelType model, const LlmTaskContext& context,
                                         Location where = std::source_location::current());

// A background-task loop state over the context's instance, with the instance's post-processing
// receiver; it takes its own lease on the instance. Failed requests are returned as they came.
template <class Key>
Result<engine::TranscriptBackgroundEventLoopState<Key>> background_state(
    const LlmTaskContext& context, Location where = std::source_location::current());

// Starts the loop of the state, whose task is set, for the instance. The engine slot is locked
// only meanwhile; an empty one fails with EngineNotInitialized.
template <class Key>
Result<void> register_llm_task(engine::TranscriptBackgroundEventLoopState<Key> state,
                               engine::TranscriptInstanceKey instance_key,
                               Location where = std::source_location::current());

extern template Result<LlmTaskFront<engine::TranscriptProofreadKey>> begin_llm_task(
    models::AIModelType, const LlmTaskContext&, Location);
extern template Result<void> register_llm_task(
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptProofreadKey>,
    engine::TranscriptInstanceKey, Location);
extern template Result<engine::TranscriptBackgroundEventLoopState<engine::TranscriptProofreadKey>>
background_state(const LlmTaskContext&, Location);
extern template Result<LlmTaskFront<engine::TranscriptSummarizeKey>> begin_llm_task(
    models::AIModelType, const LlmTaskContext&, Location);
extern template Result<void> register_llm_task(
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptSummarizeKey>,
    engine::TranscriptInstanceKey, Location);
extern template Result<engine::TranscriptBackgroundEventLoopState<engine::TranscriptSummarizeKey>>
background_state(const LlmTaskContext&, Location);
extern template Result<LlmTaskFront<engine::TranscriptTranslateKey>> begin_llm_task(
    models::AIModelType, const LlmTaskContext&, Location);
extern template Result<void> register_llm_task(
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptTranslateKey>,
    engine::TranscriptInstanceKey, Location);
extern template Result<engine::TranscriptBackgroundEventLoopState<engine::TranscriptTranslateKey>>
background_state(const LlmTaskContext&, Location);

}  // namespace razuvod::app::llm_tasks
