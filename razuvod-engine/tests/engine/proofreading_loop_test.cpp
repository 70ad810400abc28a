#include "engine/event_loop/proofreading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/task/singleton.hpp"
#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"

namespace razuvod::engine {
namespace {

using log::Level;
using log::testing::CapturedEvent;

// The text on which the fake model fails.
const std::string UNPUNCTUATABLE = "句読点を付けられない文";

// What the fake model's loader and the models it made did; shared with the test.
struct ModelJournal {
    std::mutex mutex;
    int loads = 0;
    // Loads that fail before one succeeds.
    int failing_loads = 0;
    std::vector<std::string> punctuated;
};

// Appends "。" to every text, except UNPUNCTUATABLE, on which it fails.
class FakePunctuationModel final : public JapanesePunctuationModel {
  public:
    explicit FakePunctuationModel(std::shared_ptr<ModelJournal> journal)
        : journal_(std::move(journal)) {}

    Result<std::string> run_punctuation_modifier(std::string text) override {
        std::lock_guard lock(journal_->mutex);
        journal_->punctuated.push_back(text);
        if (text == UNPUNCTUATABLE) {
            return fail(EngineError::invalid_parameter("punctuation failed"));
        }
        return text + "。";
    }

  private:
    std::shared_ptr<ModelJournal> journal_;
};

JapanesePunctuationModelLoader fake_loader(std::shared_ptr<ModelJournal> journal) {
    return [journal]() -> Result<std::unique_ptr<JapanesePunctuationModel>> {
        std::lock_guard lock(journal->mutex);
        ++journal->loads;
        if (journal->failing_loads > 0) {
            --journal->failing_loads;
            return fail(EngineError::not_found("punctuation model"));
        }
        return std::make_unique<FakePunctuationModel>(journal);
    };
}

class ProofreadingLoopTest : public log::testing::LogCaptureTest {
  protected:
    void start(ProofreadingEventLoopState state) {
        auto started = SingletonEventLoop::create<ProofreadingEvent>("Proofreading",
                                                                     std::move(state), collector);
        loop = std::move(started.loop);
        sender.emplace(std::move(started.sender));
    }
    void start_with_fake_model() { start(ProofreadingEventLoopState(fake_loader(journal))); }

    void TearDown() override {
        sender.reset();
        EXPECT_TRUE(loop.join());
        LogCaptureTest::TearDown();
    }

    const ProofreadingEventSender& proofreading() const { return *sender; }

    int loads() {
        std::lock_guard lock(journal->mutex);
        return journal->loads;
    }
    std::vector<std::string> punctuated() {
        std::lock_guard lock(journal->mutex);
        return journal->punctuated;
    }

    std::shared_ptr<ModelJournal> journal = std::make_shared<ModelJournal>();
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
    SingletonEventLoop loop;
    std::optional<ProofreadingEventSender> sender;
};

TEST_F(ProofreadingLoopTest, PunctuatesTextsOfFiveBytesOrMoreWithOneModelLoad) {
    start_with_fake_model();
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},              // nothing to punctuate
        {"abcd", "abcd"},      // 4 bytes: unchanged
        {"abcde", "abcde。"},  // exactly 5 bytes: passed to the model
        {"はい", "はい。"},    // 2 characters but 6 bytes
        {"今日は晴れです", "今日は晴れです。"},
    };
    const std::vector<std::string> expected_at_model = {"abcde", "はい", "今日は晴れです"};
    for (const Case& c : cases) {
        EXPECT_EQ(proofread_ja(proofreading(), c.text).value(), c.expected) << c.text;
    }
    EXPECT_EQ(punctuated(), expected_at_model);
    // Loaded by the first request (whose text was too short for it) and kept since.
    EXPECT_EQ(loads(), 1);
}

TEST_F(ProofreadingLoopTest, FailedLoadIsTheRequestsErrorAndIsRetriedByTheNext) {
    journal->failing_loads = 1;
    start_with_fake_model();

    auto failed = proofread_ja(proofreading(), "短い");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::NotFound));

    EXPECT_EQ(proofread_ja(proofreading(), "もう一度です").value(), "もう一度です。");
    EXPECT_EQ(loads(), 2);
}

TEST_F(ProofreadingLoopTest, PunctuationFailureFailsOnlyThatText) {
    start_with_fake_model();

    auto failed = proofread_ja(proofreading(), UNPUNCTUATABLE);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::InvalidParameter));

    EXPECT_EQ(proofread_ja(proofreading(), "続きの文です").value(), "続きの文です。");
    EXPECT_EQ(loads(), 1);
}

TEST_F(ProofreadingLoopTest, FinishEndsTheLoopAndLaterRequestsAreNotAvailable) {
    start_with_fake_model();
    ASSERT_TRUE(proofread_ja(proofreading(), "最初の文です"));

    ASSERT_TRUE(finish(proofreading()));
    // The loop answers before it stops receiving; once it has ended, requests are refused.
    EXPECT_TRUE(loop.join());
    auto after = proofread_ja(proofreading(), "終わった後の文");
    ASSERT_FALSE(after);
    ASSERT_TRUE(root_is(after.error(), EngineError::Kind::NotAvailable));
    EXPECT_EQ(after.error().to_string(), "Not available Proofreading\n");

    const auto logged = events();
    EXPECT_NE(
        std::find(logged.begin(), logged.end(),
                  CapturedEvent{Level::Info, "razuvod_engine::engine::event_loop::proofreading",
                                "Finishing Proofreading"}),
        logged.end());
    EXPECT_NE(
        std::find(logged.begin(), logged.end(),
                  CapturedEvent{Level::Debug, "razuvod_engine::engine::event_loop::task::singleton",
                                "Singleton event loop Proofreading finished"}),
        logged.end());
}

TEST_F(ProofreadingLoopTest, EnginesModelLeavesTextUnchangedUntilThePunctuationModelExists) {
    start(ProofreadingEventLoopState());
    EXPECT_EQ(proofread_ja(proofreading(), "今日は晴れです明日は雨です").value(),
              "今日は晴れです明日は雨です");
}

}  // namespace
}  // namespace razuvod::engine
