/*
 * Checks the wrappers that send a request to the LLM loop and, if it fails in a way that recovery
 * can mend, recover the model once and retry. A table first settles which error stacks qualify.
 * The other tests run against a loop started in SetUp: they queue scripted failures before the
 * request that is to meet them, then use the counts of model starts and streams to tell a retry
 * from an error returned at once. Recovery that is refused, a retry that fails as well, and the
 * updates a translation sends across a retry are covered too.
 */
#include "engine/event_loop/llm/llm_client_operations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error_stack/intake.hpp"
#include "llm_loop_fixture.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine::testing {
namespace {

using Kind = EngineError::Kind;

TEST(ShouldAttemptAutoRecovery, OnlyTheStacksOwnFatalOrRecoveryErrorCounts) {
    const ErrorStack fatal = worker_died();
    struct Case {
        const char* name;
        ErrorStack error;
        bool expected;
    };
    // Only the outermost error decides. The wrapped case holds the same fatal error as the first
    // one, but beneath NotAvailable, and so does not qualify.
    const std::vector<Case> cases = {
        {"fatal worker error", fatal, true},
        {"recovery required", ErrorStack::create(EngineError::llm_recovery_required()), true},
        {"another engine error", ErrorStack::create(EngineError::invalid_parameter("x")), false},
        {"fatal error as a cause only", fatal.clone().add_error(EngineError::not_available("LLM")),
         false},
        {"another error type", to_error_stack(rt::OneshotRecvError{}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(should_attempt_auto_recovery(c.error), c.expected);
    }
}

class LLMClientOperationsTest : public LLMLoopTest {
  protected:
    void SetUp() override {
        LLMLoopTest::SetUp();
        start_loop();
    }

    // Leaves the loop refusing automatic recovery: a fatal error right after one.
    void exhaust_automatic_recovery() {
        models.queue_stream({std::unexpected(worker_died())});
        ASSERT_FALSE(prompt(llm(), hello()));
        // This recovery succeeds and uses up the automatic one, so the next fatal error finds none
        // left.
        ASSERT_TRUE(recover_automatically_once(llm()));
        models.queue_stream({std::unexpected(worker_died())});
        ASSERT_FALSE(prompt(llm(), hello()));
    }
};

TEST_F(LLMClientOperationsTest, AFatalSummaryIsRecoveredAndRetriedOnce) {
    // Only the first attempt is scripted to fail; the retry finds no script left and gets the
    // scripted model's usual "ok".
    models.queue_stream({std::unexpected(worker_died())});
    EXPECT_EQ(create_summary_default_with_auto_recovery(llm(), {"text"}).value(), "ok");
    // One start belongs to the first attempt and one to the recovery, with one stream for each
    // attempt.
    EXPECT_EQ(models.starts(), 2u);
    EXPECT_EQ(models.streams(), 2u);
}

TEST_F(LLMClientOperationsTest, AnErrorThatNoRecoveryMendsIsReturnedAtOnce) {
    auto [updates, received] = rt::Channel<TranslateStreamUpdate>(8);
    auto refused = translate_stream_with_auto_recovery(llm(), "hello", Language::English,
                                                       Language::Auto, updates);
    ASSERT_FALSE(refused);
    EXPECT_EQ(root_kind(refused.error()), Kind::InvalidParameter);
    // The single start was made for the request itself; a second would mean that a recovery had
    // run.
    EXPECT_EQ(models.starts(), 1u);
    EXPECT_FALSE(received.try_recv());
}

TEST_F(LLMClientOperationsTest, ARefusedRecoveryEndsTheFirstErrorsChainAndNothingIsRetried) {
    exhaust_automatic_recovery();
    // Preparing the exhausted state has already started the model, so compare with the count at
    // this point instead of a fixed number.
    const std::size_t starts = models.starts();
    auto failed = create_summary_multiple_default_with_auto_recovery(llm(), {"a", "b"});
    ASSERT_FALSE(failed);
    // Kinds are listed outermost first: the front is the refusal the request met, and the back is
    // the reason recovery was refused, attached as the innermost cause.
    const auto kinds = chain_kinds(failed.error());
    EXPECT_EQ(kinds.front(), Kind::LLMRecoveryRequired);
    EXPECT_EQ(kinds.back(), Kind::LLMAutomaticRecoveryExhausted);
    EXPECT_EQ(models.starts(), starts);
}

TEST_F(LLMClientOperationsTest, AFailedRetryIsReportedAsSuchWithTheRetrysError) {
    // Two failures, one for the first attempt and one for the retry.
    models.queue_stream({std::unexpected(worker_died())});
    models.queue_stream({std::unexpected(worker_died())});
    auto failed = create_summary_default_with_auto_recovery(llm(), {"text"});
    ASSERT_FALSE(failed);
    const auto kinds = chain_kinds(failed.error());
    // Just two links: the marker that the retry failed and one fatal error beneath it. The errors
    // of both attempts are not chained together.
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], Kind::LLMPostprocessRetryFailed);
    EXPECT_EQ(kinds[1], Kind::LLMFatalProcess);
    EXPECT_EQ(models.streams(), 2u);
}

TEST_F(LLMClientOperationsTest, ARetriedTranslationShowsTheFirstPiecesAResetThenTheSecondPieces) {
    // Scripts the first attempt only. The retry uses the default pieces "Hel" and "lo", so the
    // answer is "Hello" with nothing of "Hol" in it.
    models.queue_translation({"Hol", std::unexpected(worker_died())});
    // The capacity of 8 holds all four updates, so the loop never has to wait for this test, which
    // drains the channel only after the call has returned.
    auto [updates, received] = rt::Channel<TranslateStreamUpdate>(8);
    EXPECT_EQ(translate_stream_with_auto_recovery(llm(), "hello", Language::English,
                                                  Language::Japanese, updates)
                  .value(),
              "Hello");
    std::vector<TranslateStreamUpdate> seen;
    while (auto update = received.try_recv()) {
        seen.push_back(std::move(*update));
    }
    const std::vector<TranslateStreamUpdate> expected = {
        {TranslateStreamUpdate::Delta{"Hol"}},
        {TranslateStreamUpdate::Reset{}},
        {TranslateStreamUpdate::Delta{"Hel"}},
        {TranslateStreamUpdate::Delta{"lo"}},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(LLMClientOperationsTest, AClosedUpdateChannelEndsTheTranslationBeforeTheRetry) {
    // No piece precedes the failure, so the first attempt has nothing to send, and the closed
    // channel matters only between the two attempts.
    models.queue_translation({std::unexpected(worker_died())});
    auto [updates, received] = rt::Channel<TranslateStreamUpdate>(8);
    { auto gone = std::move(received); }
    auto failed = translate_stream_with_auto_recovery(llm(), "hello", Language::English,
                                                      Language::Japanese, updates);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error().to_string(), "Not available translation stream");
    EXPECT_EQ(models.translations(), 1u);
}

TEST_F(LLMClientOperationsTest, AnEndedLoopIsNotAvailableToTheWrappers) {
    ASSERT_TRUE(finish(llm()));
    ASSERT_TRUE(loop.join());
    auto failed = create_summary_default_with_auto_recovery(llm(), {"text"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error().to_string(), "Not available LLM");
    // With no sender left, TearDown skips its finish request, which the ended loop could not
    // serve.
    sender.reset();
}

}  // namespace
}  // namespace razuvod::engine::testing
