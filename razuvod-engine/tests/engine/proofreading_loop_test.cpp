/*
 * Tests the event loop that punctuates Japanese text, which proofread_ja sends to it as a request.
 * The fixture starts the loop either with a fake loader, whose loads and texts go into a shared
 * journal, or with the engine's own loader, which reads model files from a temporary data
 * directory. A failed load or a failed punctuation does not reach the caller: the text comes back
 * unchanged and the error goes into a channel that the tests drain. TearDown drops the sender,
 * then joins the loop.
 */
#include "engine/event_loop/proofreading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../proofreading/punctuation_fixture.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "ort/data_directory.hpp"
#include "proofreading/bert_inference.hpp"
#include "runtime/channel.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

using log::Level;
using log::testing::CapturedEvent;

// The text on which the fake model fails.
const std::string UNPUNCTUATABLE = "句読点を付けられない文";

// What the fake model's loader and the models it made did; shared with the test.
struct ModelJournal {
    // Guards the other members, which the loader and the model change while the test reads them.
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
        // Noted before the check, so the journal also holds a text on which the model fails.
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
    // The loader and each model it makes hold the journal by shared pointer, so it lives as long
    // as any of them.
    return [journal]() -> Result<std::unique_ptr<JapanesePunctuationModel>> {
        std::lock_guard lock(journal->mutex);
        // Counts attempts, failed ones included, so one load in a test means that the loader was
        // not called again.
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
    // Both settings are made before a test starts its loop, so the first request already finds
    // them.
    void SetUp() override {
        LogCaptureTest::SetUp();
        // Errors without a caller reach this test's collector.
        publish_error_collector(collector);
        // The engine's loader finds no model file unless a test puts one here.
        ort::set_data_directory(data_dir.path());
    }

    void start(ProofreadingEventLoopState state) {
        auto started = SingletonEventLoop::create<ProofreadingEvent>("Proofreading",
                                                                     std::move(state), collector);
        loop = std::move(started.loop);
        sender.emplace(std::move(started.sender));
    }
    void start_with_fake_model() { start(ProofreadingEventLoopState(fake_loader(journal))); }

    void TearDown() override {
        // A loop that was not told to finish ends once its sender is gone, so this has to come
        // before the join, which would otherwise wait on. After a test that has already joined the
        // loop, the second join must succeed too.
        sender.reset();
        EXPECT_TRUE(loop.join());
        // Withdrawn only after the loop has ended, so errors it raises on its way out still have a
        // collector.
        publish_error_collector(std::nullopt);
        LogCaptureTest::TearDown();
    }

    // The errors collected so far.
    std::vector<ErrorStack> collected() {
        std::vector<ErrorStack> out;
        // Takes what is already there without waiting. Tests call this right after an answer, so
        // they rely on the loop collecting an error before it replies.
        while (auto error = errors.receiver.try_recv()) {
            out.push_back(*std::move(error));
        }
        return out;
    }

    // The place under the data directory where the engine's loader looks for its model files.
    std::filesystem::path models_dir() const { return data_dir.path() / "resources" / "embedded"; }

    const ProofreadingEventSender& proofreading() const { return *sender; }

    int loads() {
        std::lock_guard lock(journal->mutex);
        return journal->loads;
    }
    std::vector<std::string> punctuated() {
        std::lock_guard lock(journal->mutex);
        return journal->punctuated;
    }

    test_support::TempDir data_dir;
    std::shared_ptr<ModelJournal> journal = std::make_shared<ModelJournal>();
    // Declared before the collector, which is built from its sender.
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
    // The limit counts UTF-8 bytes, not characters: "abcd" has 4 and stays as it is, while "はい"
    // has 2 characters of 3 bytes each, so 6, and goes to the model.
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
    // The two short texts are missing here, which shows that they skip the model and are not
    // merely returned unchanged by it.
    EXPECT_EQ(punctuated(), expected_at_model);
    // Loaded by the first request (whose text was too short for it) and kept since.
    EXPECT_EQ(loads(), 1);
}

TEST_F(ProofreadingLoopTest, FailedLoadIsCollectedOnceAndTextsComeBackUnchanged) {
    // Set without the mutex, which is fine only because the loop has not been started yet.
    journal->failing_loads = 1;
    start_with_fake_model();

    // Each text is longer than 5 bytes ("短い" has 6), so it is the missing model that leaves them
    // unchanged, not their length.
    for (const std::string text : {"短い", "句読点のない文です", "もう一度です"}) {
        EXPECT_EQ(proofread_ja(proofreading(), text).value(), text);
    }
    // Not loaded again, though the loader would now succeed.
    EXPECT_EQ(loads(), 1);
    EXPECT_TRUE(punctuated().empty());
    const auto errors = collected();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(root_is(errors.front(), EngineError::Kind::NotFound));
}

TEST_F(ProofreadingLoopTest, PunctuationFailureIsCollectedAndThatTextKeptUnpunctuated) {
    start_with_fake_model();

    EXPECT_EQ(proofread_ja(proofreading(), UNPUNCTUATABLE).value(), UNPUNCTUATABLE);
    const auto errors = collected();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(root_is(errors.front(), EngineError::Kind::InvalidParameter));

    // A failed text does not cost the loop its model: the next one is punctuated and the number of
    // loads stays at 1.
    EXPECT_EQ(proofread_ja(proofreading(), "続きの文です").value(), "続きの文です。");
    EXPECT_EQ(loads(), 1);
    // The earlier error was drained above, so this covers only the second text.
    EXPECT_TRUE(collected().empty());
}

TEST_F(ProofreadingLoopTest, FinishEndsTheLoopAndLaterRequestsAreNotAvailable) {
    start_with_fake_model();
    ASSERT_TRUE(proofread_ja(proofreading(), "最初の文です"));

    ASSERT_TRUE(finish(proofreading()));
    // The loop answers before it stops receiving; once it has ended, requests are refused.
    EXPECT_TRUE(loop.join());
    auto after = proofread_ja(proofreading(), "終わった後の文");
    ASSERT_FALSE(after);
    // The refusal names the loop, which is where "Proofreading" in the text below comes from.
    ASSERT_TRUE(root_is(after.error(), EngineError::Kind::NotAvailable));
    EXPECT_EQ(after.error().to_string(), "Not available Proofreading\n");

    const auto logged = events();
    // Events are compared whole, by level, target and message, so a change in one of these fails
    // the test.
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

TEST_F(ProofreadingLoopTest, EnginesLoaderWithoutTheModelFileReportsItOnceAndKeepsTexts) {
    // A default state uses the engine's own loader, and the data directory of this test holds no
    // model.
    start(ProofreadingEventLoopState());
    const std::string text = "今日は晴れです明日は雨です";
    // Five requests against a single collected error show that the load is not tried again for
    // each text.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(proofread_ja(proofreading(), text).value(), text);
    }
    const auto errors = collected();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().to_string().find("ja_punctuation.onnx"), std::string::npos)
        << errors.front().to_string();
}

TEST_F(ProofreadingLoopTest, EnginesLoaderPunctuatesWithTheModelFilesOfTheDataDirectory) {
    using namespace proofreading::testing;  // NOLINT(google-build-using-namespace)
    std::filesystem::create_directories(models_dir());
    // Both files must be in place before the first request, since a failed load is not repeated.
    std::filesystem::copy_file(PUNCTUATION_MODEL, models_dir() / "ja_punctuation.onnx");
    // The stream is a temporary, so the file is closed and written out at the end of this
    // statement, before the loop starts.
    std::ofstream(models_dir() / "ja_punctuation_vocab.json")
        << vocabulary_json({"猫と"}, {{"猫", COMMA}});
    start(ProofreadingEventLoopState());

    // 16 morphemes, 15 gaps: the third pass adds one mark, at the first of the equal gaps.
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += i % 2 == 0 ? "猫" : "と";
    }
    const std::string punctuated = proofread_ja(proofreading(), text).value();
    // size() gives the 3 bytes of the first character, so the expected text is that character, the
    // mark and then the rest from byte 3 on.
    EXPECT_EQ(punctuated, "猫、" + text.substr(std::string("猫").size()));
    EXPECT_TRUE(collected().empty());
}

}  // namespace
}  // namespace razuvod::engine
