#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"
#include "models/ai_model_type.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "settings/engine_settings.hpp"
#include "settings/managed_settings.hpp"

namespace razuvod::app::setup {

// The language models a recording's post-processing uses, each once: the summary model
// (Gemma4_E4B_IT when none is chosen) while summaries are on; the proofreading model when a
// proofreading task is built for it (llm_task_models.hpp); the translation model
// (TranslateGemma4B when none is chosen) while translation is on.
std::vector<models::AIModelType> transcript_llm_models(const EngineSettings& settings);

// The engine's LLM loops of those models, in that order; models without a loop are left out.
// EngineNotInitialized for an empty engine slot.
Result<std::vector<engine::LLMEventSender>> transcript_llm_senders(
    ManagedSettings& settings, Location where = std::source_location::current());

// The count of waiting language-model work the pipelines' segmentation slows down for: the
// requests queued at each loop plus `gpu_waiting` (the LLM jobs waiting for the GPU),
// read afresh at every call; the sum saturates instead of wrapping.
engine::LlmWaitingCountProvider make_llm_backlog_provider(
    std::shared_ptr<const std::vector<engine::LLMEventSender>> senders,
    std::function<std::uint64_t()> gpu_waiting);

}  // namespace razuvod::app::setup
