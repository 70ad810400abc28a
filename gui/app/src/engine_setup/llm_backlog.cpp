/*
 * Works out which language models a recording uses, finds their loops in the engine and counts the
 * work waiting there. The model list leads to the senders, and the senders are kept by a function
 * that sums their queues at each call. The settings are read only for the list, so a later change
 * does not alter which loops an existing provider counts.
 */
#include "engine_setup/llm_backlog.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine_setup/llm_task_models.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"

namespace razuvod::app::setup {
namespace {

// Keeps the first position of a model. When summaries and proofreading share one, its sender is
// collected once and its queue is not counted twice.
void add_once(std::vector<models::AIModelType>& models, models::AIModelType model) {
    if (std::find(models.begin(), models.end(), model) == models.end()) {
        models.push_back(model);
    }
}

}  // namespace

std::vector<models::AIModelType> transcript_llm_models(const EngineSettings& settings) {
    std::vector<models::AIModelType> models;
    if (settings.summarize_transcript) {
        add_once(models, summary_model(settings));
    }
    if (const ProofreadModel proofread = proofread_model(settings); proofread.builds_task()) {
        add_once(models, *proofread.model);
    }
    if (settings.translate_transcript) {
        add_once(models, translation_model(settings));
    }
    return models;
}

Result<std::vector<engine::LLMEventSender>> transcript_llm_senders(ManagedSettings& settings,
                                                                   Location where) {
    // The settings lock ends with this statement, before the engine slot is locked, so the two are
    // not held together here.
    const std::vector<models::AIModelType> models = transcript_llm_models(*settings.lock());
    const auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized(), where);
    }
    std::vector<engine::LLMEventSender> senders;
    for (const models::AIModelType model : models) {
        if (auto sender = engine->llm_event_sender(model)) {
            senders.push_back(std::move(*sender));
        }
    }
    return senders;
}

engine::LlmWaitingCountProvider make_llm_backlog_provider(
    std::shared_ptr<const std::vector<engine::LLMEventSender>> senders,
    std::function<std::uint64_t()> gpu_waiting) {
    return std::make_shared<const std::function<std::size_t()>>(
        [senders = std::move(senders), gpu_waiting = std::move(gpu_waiting)]() -> std::size_t {
            // Each queue holds at most EVENT_QUEUE_CAPACITY requests: their sum cannot wrap.
            std::uint64_t queued = 0;
            for (const engine::LLMEventSender& sender : *senders) {
                queued += sender.waiting_event_count();
            }
            const std::uint64_t gpu = gpu_waiting();
            constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
            // Comparing with the room left avoids an addition that could wrap: with 5 requests
            // queued, a GPU count above MAX - 5 gives MAX, and a count of 2 gives 7.
            return gpu > MAX - queued ? MAX : queued + gpu;
        });
}

}  // namespace razuvod::app::setup
