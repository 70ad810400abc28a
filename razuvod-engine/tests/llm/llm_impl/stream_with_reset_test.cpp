/*
 * Checks the wrapper that keeps the model Running while a text stream lives, the stream that
 * passes on a translation's answer text, the check of translation targets and the described form
 * of LLMState. The fixture shares one watch between a StreamActivity, which moves the state, and a
 * scripted inner stream, which notes the state as it is destroyed. A start goes through begin()
 * and then from_result, whether it succeeded or failed, so the wrapper must give back what begin()
 * took. The later tests use no fixture and call the functions under test directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "json/types/type_catalogue.hpp"
#include "llm/llm_impl/llm_impl_llama_cpp.hpp"
#include "llm/llm_impl/stream_with_reset.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm {
namespace {

// Gives its texts in order; records the facade's state when it is dropped.
class ScriptedStream final : public LLMStream<std::string> {
  public:
    ScriptedStream(std::vector<std::string> items, const rt::WatchSender<LLMState>& state,
                   std::optional<LLMState>& state_at_drop)
        : items_(std::move(items)), state_(state), state_at_drop_(state_at_drop) {}
    // Runs when the wrapper lets go of its inner stream, so the noted state shows what the wrapper
    // had already done by then.
    ~ScriptedStream() override { state_at_drop_ = state_.get(); }

    std::optional<Result<std::string>> next() override {
        if (next_ == items_.size()) {
            return std::nullopt;
        }
        return items_[next_++];
    }

  private:
    std::vector<std::string> items_;
    std::size_t next_ = 0;
    rt::WatchSender<LLMState> state_;
    // Refers to the fixture's field, which must outlive the stream; with two streams alive, the
    // one dropped last leaves its value here.
    std::optional<LLMState>& state_at_drop_;
};

class StreamWithResetTest : public ::testing::Test {
  protected:
    // Begins a stream as a facade does and wraps its start.
    Result<TextStream> start(Result<TextStream> started) {
        // Comes before the wrapping, as the state must be Running by the time from_result sees the
        // outcome; a failed start has to undo it.
        activity_->begin();
        return StreamWithReset<std::string>::from_result(std::move(started), activity_);
    }
    TextStream start_scripted(std::vector<std::string> items) {
        auto wrapped = start(
            std::make_unique<ScriptedStream>(std::move(items), watch_.sender, state_at_drop_));
        EXPECT_TRUE(wrapped);
        return std::move(*wrapped);
    }
    LLMState state() const { return watch_.sender.get(); }

    rt::Watch<LLMState> watch_{LLMState::Ready};
    // Declared after watch_, because its initializer reads watch_.sender and members are built in
    // declaration order.
    std::shared_ptr<StreamActivity> activity_ = std::make_shared<StreamActivity>(watch_.sender);
    std::optional<LLMState> state_at_drop_;
};

TEST_F(StreamWithResetTest, AFailedStartGivesItsErrorBackAndLeavesTheModelReady) {
    auto failed = start(fail(EngineError::not_available("LLM")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error().to_string(), "Not available LLM");
    EXPECT_EQ(state(), LLMState::Ready);
}

TEST_F(StreamWithResetTest, AStreamKeepsTheModelRunningUntilItIsDroppedWhereverItWasRead) {
    // The stream holds two items, so the counts stand for not read at all, read halfway, and read
    // past the end.
    for (const std::size_t read : {0U, 1U, 3U}) {
        // The field outlives each round; without this, Ready from the round before would satisfy
        // the check on the drop.
        state_at_drop_.reset();
        TextStream stream = start_scripted({"a", "b"});
        std::vector<std::string> items;
        for (std::size_t i = 0; i < read; ++i) {
            if (auto item = stream->next()) {
                items.push_back(item->value());
            }
        }
        // With read at 3 the third next() gives nothing, so two items are collected: min(3, 2).
        EXPECT_EQ(items.size(), std::min<std::size_t>(read, 2)) << read;
        // Holds for read at 3 as well: reaching the end of the stream does not make the model
        // ready, dropping it does.
        EXPECT_EQ(state(), LLMState::Running) << read;
        stream.reset();
        EXPECT_EQ(state(), LLMState::Ready) << read;
        // Ready before the inner stream goes, so before a worker's stream is cancelled.
        EXPECT_EQ(state_at_drop_, LLMState::Ready) << read;
    }
}

TEST_F(StreamWithResetTest, TheModelIsReadyOnlyOnceItsLastStreamIsGone) {
    TextStream first = start_scripted({"a"});
    TextStream second = start_scripted({"b"});
    // A third start fails while two streams live. It must take back its own begin() and leave
    // theirs, so the state stays Running.
    EXPECT_FALSE(start(fail(EngineError::not_available("LLM"))));
    EXPECT_EQ(state(), LLMState::Running);
    first.reset();
    EXPECT_EQ(state(), LLMState::Running);
    EXPECT_EQ(second->next()->value(), "b");
    second.reset();
    EXPECT_EQ(state(), LLMState::Ready);
}

using Pieces = std::vector<Result<LLMGeneration>>;

LLMGeneration piece(std::string text, bool thinking) {
    LLMGeneration generation;
    generation.text = std::move(text);
    generation.is_thinking = thinking;
    return generation;
}

std::vector<Result<std::string>> translated(Pieces pieces) {
    // The source is a function pulled once per item; it owns the pieces and its position, hence
    // the mutable lambda.
    TextStream stream = translation_answer_stream(
        [pieces = std::move(pieces),
         next = std::size_t{0}]() mutable -> std::optional<Result<LLMGeneration>> {
            if (next == pieces.size()) {
                return std::nullopt;
            }
            return std::move(pieces[next++]);
        });
    std::vector<Result<std::string>> items;
    // An error is an item like the others and does not stop the loop; an empty optional does.
    while (auto item = stream->next()) {
        items.push_back(std::move(*item));
    }
    return items;
}

TEST(LocalTranslation, GivesOnlyTheAnswerPiecesText) {
    // Thinking pieces are dropped whole: the result has no items, rather than items with empty
    // text.
    EXPECT_TRUE(translated({piece("<think>", true), piece("hmm", true)}).empty());

    // Four pieces go in and two come out, in order, with the leading space of " Welt" kept so the
    // texts can be joined.
    const auto items = translated(
        {piece("hmm", true), piece("Hallo", false), piece("...", true), piece(" Welt", false)});
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].value_or(""), "Hallo");
    EXPECT_EQ(items[1].value_or(""), " Welt");

    const auto failed = translated({piece("a", false), fail(EngineError::not_available("LLM"))});
    ASSERT_EQ(failed.size(), 2U);
    ASSERT_FALSE(failed[1]);
    EXPECT_EQ(failed[1].error().error().to_string(), "Not available LLM");
    // The facade's location follows the provider's.
    EXPECT_NE(failed[1].error().debug_string().find("llm_impl_llama_cpp.cpp"), std::string::npos)
        << failed[1].error().debug_string();
}

TEST(TranslationTarget, OnlyAConcreteLanguageIsATarget) {
    for (const Language to : ALL_LANGUAGES) {
        const Result<void> checked = check_translation_target(to);
        const bool special = to == Language::Auto || to == Language::Unknown;
        // An assertion rather than an expectation, so that error() below is not reached on a
        // target that was accepted by mistake.
        ASSERT_EQ(checked.has_value(), !special) << language_name(to);
        if (special) {
            const auto* error = downcast<EngineError>(checked.error().error());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind(), EngineError::Kind::InvalidParameter);
            EXPECT_EQ(error->to_string(), "Invalid parameter: " + std::string(language_name(to)) +
                                              " cannot be used as a translation target");
        }
    }
}

TEST(LLMStateForm, IsDescribedInTheFacadesModuleWithItsDocs) {
    json::TypeCatalogue catalogue;
    // Returns a mere reference by name and enters the definition in the catalogue as a side
    // effect; the find() below depends on this call.
    EXPECT_EQ(type_definition(catalogue, json::As<LLMState>{}),
              json::TypeDescription::reference("razuvod_engine::llm::llm_impl::LLMState"));
    const json::NamedType* type = catalogue.find("razuvod_engine::llm::llm_impl::LLMState");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->module_path, "razuvod_engine::llm::llm_impl");
    EXPECT_EQ(type->docs, " LLM の動作状態を表す列挙型です。");
    const auto& enumeration = std::get<json::Enumeration>(type->body);
    EXPECT_EQ(enumeration.representation, json::Representation::internal("type"));
    std::vector<std::pair<std::string, std::string>> variants;
    for (const json::Variant& variant : enumeration.variants) {
        variants.emplace_back(variant.name, variant.docs);
    }
    // Compares names, docs and order together; the docs keep their leading space.
    EXPECT_EQ(variants, (std::vector<std::pair<std::string, std::string>>{
                            {"NotStarted", " まだ初期化されていない状態"},
                            {"Loading", " モデルをロード中の状態"},
                            {"Ready", " 推論可能な待機状態"},
                            {"Running", " 推論を実行中の状態"}}));
}

}  // namespace
}  // namespace razuvod::engine::llm
