// The language models a recording's post-processing waits on, and the backlog count the
// pipelines read from their queues.

#include "engine_setup/llm_backlog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "testing/ok.hpp"

namespace razuvod::app::setup {
namespace {

using models::AIModelType;
using test_support::ok;
using Mode = TranscriptLlmProofreadModelMode;

// Each row gives one combination of settings and the models expected from it. An empty optional
// means the setting was not chosen: summaries then fall back to Gemma4_E4B_IT and translation to
// TranslateGemma4B, while an unset proofreading mode adds no model.
TEST(TranscriptLlmModels, FollowTheSummaryProofreadingAndTranslationSettings) {
    struct Case {
        const char* name;
        bool summarize;
        std::optional<AIModelType> summary_model;
        std::optional<Mode> proofread;
        bool translate;
        std::optional<AIModelType> translate_model;
        std::vector<AIModelType> expected;
    };
    const std::vector<Case> cases = {
        {"nothing on", false, {}, {}, false, {}, {}},
        {"summary without a model", true, {}, {}, false, {}, {AIModelType::Gemma4_E4B_IT}},
        {"translation without a model", false, {}, {}, true, {}, {AIModelType::TranslateGemma4B}},
        {"same as summary with summaries off", false, {}, Mode::same_as_summarize(), false, {}, {}},
        {"same as summary, counted once",
         true,
         AIModelType::Gemma4_12B_IT,
         Mode::same_as_summarize(),
         false,
         {},
         {AIModelType::Gemma4_12B_IT}},
        {"proofreading with its own model",
         false,
         {},
         Mode::enabled(AIModelType::Gemma4_E2B_IT),
         true,
         AIModelType::TranslateGemmaX2_28_2B,
         {AIModelType::Gemma4_E2B_IT, AIModelType::TranslateGemmaX2_28_2B}},
        {"proofreading disabled",
         true,
         {},
         Mode::disabled(),
         false,
         {},
         {AIModelType::Gemma4_E4B_IT}},
        {"a model that cannot proofread is not used",
         false,
         {},
         Mode::enabled(AIModelType::TranslateGemma4B),
         false,
         {},
         {}},
    };
    for (const Case& c : cases) {
        EngineSettings settings;
        settings.summarize_transcript = c.summarize;
        settings.summarize_transcript_model = c.summary_model;
        settings.llm_proofread_transcript_model_mode = c.proofread;
        settings.translate_transcript = c.translate;
        settings.translate_transcript_model = c.translate_model;
        // The vectors compare element by element, so order counts too: in the row with both, the
        // proofreading model comes before the translation model. A model shared by summary and
        // proofreading must appear once, or its queue would be counted twice.
        EXPECT_EQ(transcript_llm_models(settings), c.expected) << c.name;
    }
}

TEST(TranscriptLlmSenders, LeaveOutModelsWithoutALoopAndNeedTheEngine) {
    ManagedSettings settings;
    // No models are chosen, so these two switches ask for the two defaults, Gemma4_E4B_IT and
    // TranslateGemma4B.
    settings.lock()->summarize_transcript = true;
    settings.lock()->translate_transcript = true;
    {
        // This half relies on the global engine slot being empty, so it has to run before the
        // store below.
        const Result<std::vector<engine::LLMEventSender>> none = transcript_llm_senders(settings);
        ASSERT_FALSE(none.has_value());
        const auto* error = downcast<Error>(none.error().error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), Error::Kind::EngineNotInitialized);
    }

    engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
    engine::RAZUVOD_ENGINE.lock()->add_llm(AIModelType::TranslateGemma4B, {});
    // Two models are wanted but TranslateGemma4B alone was added to the engine, so one sender
    // comes back; the model without a loop is left out and does not turn the call into an error.
    EXPECT_EQ(ok(transcript_llm_senders(settings)).size(), 1u);
    // Takes the engine out of the global slot before shutting it down, so that a later test in
    // this process does not start with it.
    std::move(*engine::RAZUVOD_ENGINE.take()).shutdown();
}

TEST(LlmBacklogProvider, AddsTheQueuedRequestsToTheGpuQueueAndSaturates) {
    auto [first_tx, first_rx] = rt::Channel<engine::LLMEvent>(engine::EVENT_QUEUE_CAPACITY);
    auto [second_tx, second_rx] = rt::Channel<engine::LLMEvent>(engine::EVENT_QUEUE_CAPACITY);
    auto senders = std::make_shared<const std::vector<engine::LLMEventSender>>(
        std::vector<engine::LLMEventSender>{{first_tx, {}}, {second_tx, {}}});
    std::uint64_t gpu = 0;
    // The lambda holds gpu by reference, so each assignment to gpu below shows in the next call of
    // the provider. For the same reason the provider must not be called after gpu goes out of
    // scope.
    const engine::LlmWaitingCountProvider provider =
        make_llm_backlog_provider(senders, [&gpu] { return gpu; });

    // Any request counts; none is served here.
    const auto request = [] {
        // The answer end is dropped when the lambda returns. Nobody waits for a reply, as the
        // requests are there to take up room in the queues.
        auto [reply, answer] = rt::Oneshot<Result<void>>();
        return engine::LLMEvent{engine::LLMEvent::Finish{std::move(reply)}};
    };
    EXPECT_EQ((*provider)(), 0u);
    ASSERT_TRUE(first_tx.send(request()));
    ASSERT_TRUE(second_tx.send(request()));
    ASSERT_TRUE(second_tx.send(request()));
    gpu = 4;
    // One request in the first queue, two in the second and 4 from the GPU queue make 7.
    EXPECT_EQ((*provider)(), 7u);
    // Taking one request out lowers the sum to 1 + 1 + 4 = 6, so the provider reads the queue
    // lengths at each call and keeps no tally of what was sent.
    ASSERT_TRUE(second_rx.recv());
    EXPECT_EQ((*provider)(), 6u);

    // Two requests are still queued, so a plain sum of max - 1 and 2 would wrap round to 0 and
    // make the longest backlog look like none. The provider has to stop at the maximum instead.
    gpu = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ((*provider)(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace razuvod::app::setup
