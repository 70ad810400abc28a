#include "proofreading/bert_inference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "punctuation_fixture.hpp"

namespace razuvod::engine::proofreading {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

// "猫", "と", "猫", ... : `morphemes` morphemes, every gap allowed.
std::string chain(std::size_t morphemes) {
    std::string text;
    for (std::size_t i = 0; i < morphemes; ++i) {
        text += i % 2 == 0 ? "猫" : "と";
    }
    return text;
}

std::size_t count_marks(const std::string& text) {
    std::size_t count = 0;
    for (const std::string_view mark : {"、", "。"}) {
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + 1)) {
            ++count;
        }
    }
    return count;
}

// The text without its marks.
std::string unmarked(std::string text) {
    for (const std::string_view mark : {"、", "。"}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.erase(at, mark.size());
        }
    }
    return text;
}

BertInference model_for(const std::vector<std::string>& sentences,
                        const std::map<std::string, Profile>& profiles = {}) {
    auto model = make_model(vocabulary_json(sentences, profiles));
    if (!model) {
        ADD_FAILURE() << model.error().to_string();
        std::abort();
    }
    return *std::move(model);
}

const DummyScorer DUMMY;

TEST(BertInference, TextsWithoutAnAllowedGapComeBackUnchanged) {
    // Every word would have a full stop after it.
    const std::vector<std::string> texts = {"", "   ", "猫", "ました"};
    const BertInference model = model_for(texts, {{"猫", STOP}, {"まし", STOP}, {"た", STOP}});
    for (const std::string& text : texts) {
        EXPECT_EQ(run_punctuation_modifier(model, text).value(), text) << text;
        EXPECT_EQ(model.insert_punctuation(text, nullptr, 1.0F, 0.0F).value(), text) << text;
        EXPECT_EQ(model.insert_punctuation(text, &DUMMY, 1.0F, 0.0F).value(), text) << text;
    }
}

// Every gap has a likely comma: how many marks a pass adds depends on the number of gaps alone.
TEST(BertInference, PassesAddMarksUpToTheirDensity) {
    const BertInference model = model_for({"猫と"}, {{"猫", COMMA}, {"と", COMMA}});
    struct Case {
        std::size_t gaps;
        float min_ratio;  // 0: the three passes of run_punctuation_modifier
        float threshold;
        std::size_t marks;
    };
    const std::vector<Case> cases = {
        {14, 0, 0, 0},  // floor(14 x 0.07) = 0
        {15, 0, 0, 1},  // pass 3 adds one
        {99, 0.01F, 0.002F, 0}, {100, 0.01F, 0.002F, 1}, {19, 0.05F, 0.001F, 0},
        {20, 0.05F, 0.001F, 1}, {40, 0.05F, 0.001F, 2},
    };
    for (const Case& c : cases) {
        const std::string text = chain(c.gaps + 1);
        ASSERT_EQ(morpheme_count(text), c.gaps + 1);
        const std::string result =
            c.min_ratio == 0
                ? run_punctuation_modifier(model, text).value()
                : model.insert_punctuation(text, &DUMMY, c.min_ratio, c.threshold).value();
        EXPECT_EQ(count_marks(result), c.marks) << c.gaps << " gaps";
        EXPECT_EQ(unmarked(result), text) << c.gaps << " gaps";
        if (c.marks == 1) {
            // Equal scores: the earliest gap.
            EXPECT_TRUE(result.starts_with("猫、と猫と")) << result;
        }
    }
}

// run_punctuation_modifier keeps what it learnt of a text's pieces from one pass to the next:
// its result is that of three separate passes, on texts that gain marks in every pass, repeat
// their pieces and run past the window.
TEST(BertInference, TheThreePassesGiveWhatThreeSinglePassesGive) {
    const std::string sentence =
        "今日の会議では来月の予定について話し合いましたが結論は次回に持ち越しになりました"
        "担当者は資料を準備して関係者に共有することになっています";
    std::string long_text;
    for (int i = 0; i < 12; ++i) {
        long_text += sentence;
    }
    const BertInference model =
        model_for({sentence, "、。"}, {{"は", COMMA}, {"た", STOP}, {"が", STRONG_COMMA}});
    for (const std::string& text : {sentence + sentence + sentence, long_text}) {
        std::string expected = text;
        for (const auto& [ratio, threshold] :
             {std::pair{0.01F, 0.002F}, std::pair{0.05F, 0.001F}, std::pair{0.07F, 0.001F}}) {
            const std::string next =
                model.insert_punctuation(expected, &DUMMY, ratio, threshold).value();
            EXPECT_GT(count_marks(next), count_marks(expected)) << ratio;
            expected = next;
        }
        EXPECT_EQ(run_punctuation_modifier(model, text).value(), expected);
    }
}

TEST(BertInference, ExistingMarksCountTowardsTheDensity) {
    const BertInference model = model_for({"猫と"}, {{"猫", COMMA}, {"と", COMMA}});
    // 41 morphemes, 40 gaps: two marks wanted at ratio 0.05, one there.
    const std::string one_mark = chain(20) + "、" + chain(20);
    ASSERT_EQ(morpheme_count(one_mark), 41u);
    const std::string added = model.insert_punctuation(one_mark, &DUMMY, 0.05F, 0.001F).value();
    EXPECT_EQ(count_marks(added), 2u) << added;
    // 42 morphemes, 41 gaps: two marks wanted, two there.
    const std::string two_marks = "、" + one_mark;
    ASSERT_EQ(morpheme_count(two_marks), 42u);
    EXPECT_EQ(model.insert_punctuation(two_marks, &DUMMY, 0.05F, 0.001F).value(), two_marks);
}

TEST(BertInference, ProbabilityThresholdAndMarkChoice) {
    struct Case {
        Profile profile;
        float threshold;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {COMMA, 0.001F, "猫、と犬"},
        {STOP, 0.001F, "猫。と犬"},
        {WEAK_COMMA, 0.001F, "猫、と犬"},
        {WEAK_COMMA, 0.002F, "猫と犬"},
        {FAINT, 0.001F, "猫と犬"},
        {TIE, 0.001F, "猫。と犬"},  // equal comma and full-stop scores: a full stop
    };
    for (const Case& c : cases) {
        const BertInference model = model_for({"猫と犬"}, {{"猫", c.profile}});
        EXPECT_EQ(model.insert_punctuation("猫と犬", &DUMMY, 1.0F, c.threshold).value(), c.expected)
            << c.profile << " at " << c.threshold;
    }
}

TEST(BertInference, AmongEqualScoresTheEarlierGapComesFirst) {
    // Four gaps, one mark wanted: floor(4 x 0.3) = 1.
    const std::string text = "猫と犬と鳥";
    EXPECT_EQ(model_for({text}, {{"猫", COMMA}, {"犬", COMMA}})
                  .insert_punctuation(text, &DUMMY, 0.3F, 0.001F)
                  .value(),
              "猫、と犬と鳥");
    EXPECT_EQ(model_for({text}, {{"猫", COMMA}, {"犬", STRONG_COMMA}})
                  .insert_punctuation(text, &DUMMY, 0.3F, 0.001F)
                  .value(),
              "猫と犬、と鳥");
}

TEST(BertInference, UnknownWordsAreLeftOutOfTheModelInputOnly) {
    const std::string text = "猫と犬と鳥";
    auto made = make_model(vocabulary_json({text}, {{"猫", COMMA}, {"鳥", STOP}}, {"▁犬"}));
    ASSERT_TRUE(made) << made.error().to_string();
    const BertInference& model = *made;

    const PunctuationInput input = model.encode(text).value();
    // [CLS] 猫 [MASK] と [MASK] (犬 left out) [MASK] と [MASK] 鳥 [SEP]
    const std::vector<std::int64_t> expected = {2, COMMA, 4, NONE, 4, 4, NONE, 4, STOP, 3};
    EXPECT_EQ(std::vector<std::int64_t>(input.ids.begin(), input.ids.begin() + 10), expected);
    EXPECT_TRUE(
        std::all_of(input.ids.begin() + 10, input.ids.end(), [](auto id) { return id == 0; }));
    EXPECT_TRUE(
        std::all_of(input.mask.begin(), input.mask.begin() + 10, [](auto m) { return m == 1; }));
    EXPECT_TRUE(
        std::all_of(input.mask.begin() + 10, input.mask.end(), [](auto m) { return m == 0; }));
    EXPECT_EQ(input.gaps, (std::vector<bool>{true, true, true, true}));

    EXPECT_EQ(model.insert_punctuation(text, nullptr, 0.0F, 0.001F).value(), "猫、と犬と鳥");
}

// The analyser returns no white space: what lies between and around the morphemes is copied
// from the text, where marks are added and where none is.
TEST(BertInference, TheTextBetweenMorphemesIsKept) {
    struct Case {
        std::string text;
        std::map<std::string, Profile> profiles;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Let's get started with the meeting today",
         {},
         "Let's get started with the meeting today"},
        {"iPhone 15 Pro を買いました", {}, "iPhone 15 Pro を買いました"},
        {"iPhone 15 Pro を買いました", {{"を", COMMA}}, "iPhone 15 Pro を、買いました"},
        {"猫と 犬", {{"猫", COMMA}}, "猫、と 犬"},
        {"  会議は 10 時に\t始まります \n", {{"は", COMMA}}, "  会議は、 10 時に\t始まります \n"},
        {"価格は　3,000円です", {{"は", STOP}}, "価格は。　3,000円です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const BertInference model = model_for({c.text}, c.profiles);
        EXPECT_EQ(model.insert_punctuation(c.text, &DUMMY, 1.0F, 0.001F).value(), c.expected);
        EXPECT_EQ(model.insert_punctuation(c.text, nullptr, 0.0F, 0.001F).value(), c.expected);
        EXPECT_EQ(unmarked(run_punctuation_modifier(model, c.text).value()), c.text);
    }
}

// 601 morphemes: the window holds the words and masks up to position 510; the gaps beyond it
// were never seen by the model and get no mark, whatever position 0 scores.
TEST(BertInference, LongTextIsCutAtTheWindowAndGetsNoMarkPastIt) {
    const std::string text = chain(601);
    ASSERT_EQ(morpheme_count(text), 601u);

    const BertInference quiet = model_for({"猫と"});
    const PunctuationInput input = quiet.encode(text).value();
    EXPECT_EQ(input.ids[0], 2);
    EXPECT_EQ(input.ids[509], NONE);
    EXPECT_EQ(input.ids[510], 4);
    EXPECT_EQ(input.ids[511], 3);
    EXPECT_EQ(std::count(input.mask.begin(), input.mask.end(), 1), 512);
    EXPECT_EQ(std::count(input.ids.begin(), input.ids.end(), 4), 255);
    EXPECT_EQ(input.gaps.size(), 600u);
    EXPECT_EQ(quiet.insert_punctuation(text, nullptr, 0.0F, 0.001F).value(), text);
    EXPECT_EQ(quiet.insert_punctuation(text, &DUMMY, 1.0F, 0.001F).value(), text);

    // A comma after every "猫" the model saw: the first 255 gaps.
    const BertInference commas = model_for({"猫と"}, {{"猫", COMMA}});
    std::string expected;
    for (std::size_t i = 0; i < 601; ++i) {
        expected += i % 2 == 0 ? "猫" : "と";
        if (i % 2 == 0 && i < 255 && i + 1 < 601) {
            expected += "、";
        }
    }
    EXPECT_EQ(commas.insert_punctuation(text, &DUMMY, 1.0F, 0.001F).value(), expected);
}

// Scores the texts it is given from a table (0 for others) and records them.
class ScriptedScorer final : public SequenceScorer {
  public:
    explicit ScriptedScorer(std::map<std::string, float> values) : values_(std::move(values)) {}

    float nll(std::string_view text) const override {
        scored.emplace_back(text);
        const auto found = values_.find(std::string(text));
        return found == values_.end() ? 0.0F : found->second;
    }

    mutable std::vector<std::string> scored;

  private:
    std::map<std::string, float> values_;
};

TEST(BertInference, ScorerChoosesAmongSubsetsOfTheTopCandidates) {
    const std::string text = "猫と犬と鳥";
    const BertInference model = model_for({text}, {{"猫", COMMA}, {"と", COMMA}, {"犬", COMMA}});

    // Two marks wanted (floor(4 x 0.5)): every subset of at most two of the four gaps is scored.
    const ScriptedScorer scorer(
        {{"猫と犬、と鳥", -1.0F}, {"猫、と犬、と鳥", -0.5F}, {"猫、と、犬、と鳥", -5.0F}});
    EXPECT_EQ(model.insert_punctuation(text, &scorer, 0.5F, 0.001F).value(), "猫と犬、と鳥");
    EXPECT_EQ(scorer.scored.size(), 11u);
    EXPECT_EQ(scorer.scored.front(), text);
    for (const std::string& scored : scorer.scored) {
        EXPECT_LE(count_marks(scored), 2u) << scored;
    }

    // The unchanged text scores best: no mark, rather than the greedy choice.
    const ScriptedScorer prefers_none({{"猫、と犬と鳥", 1.0F}});
    EXPECT_EQ(model.insert_punctuation(text, &prefers_none, 0.5F, 0.001F).value(), text);
}

TEST(BertInference, WithoutScorerTheCrfDecodesTheGaps) {
    const std::string text = "猫と犬と鳥";
    const BertInference model = model_for({text}, {{"猫", STOP}, {"犬", COMMA}});
    EXPECT_EQ(model.insert_punctuation(text, nullptr, 0.0F, 0.001F).value(), "猫。と犬、と鳥");
    // Two full stops in a row are penalised: only the likelier second one stays.
    const BertInference stops = model_for({text}, {{"猫", STOP}, {"と", STOP}});
    EXPECT_EQ(stops.insert_punctuation("猫と犬", nullptr, 0.0F, 0.001F).value(), "猫と。犬");
}

TEST(BertInference, VocabularyWithoutTheEntriesItNeedsIsRefused) {
    const std::string full = vocabulary_json({"猫と"});
    struct Case {
        std::string vocabulary;
        std::string named;
    };
    const std::vector<Case> cases = {
        {vocabulary_json({"猫と"}, {}, {"[MASK]"}), "no entry \"[MASK]\""},
        {vocabulary_json({"猫と"}, {}, {"▁、"}), "no entry \"▁、\""},
        {vocabulary_json({"猫と"}, {}, {"▁。"}), "no entry \"▁。\""},
        {R"({"[MASK]":4,"▁、":64,"▁。":8})", "the id 64 of \"▁、\" lies beyond the model's 64"},
        {R"({"[MASK]":4,"▁、":6,"▁。":-8})", "the id of \"▁。\" is not an unsigned integer"},
        {R"(["[MASK]"])", "not a JSON object"},
        {R"({"[MASK]":4,)", ""},
    };
    ASSERT_TRUE(make_model(full));
    for (const Case& c : cases) {
        auto made = make_model(c.vocabulary);
        ASSERT_FALSE(made) << c.vocabulary;
        EXPECT_NE(made.error().to_string().find(c.named), std::string::npos)
            << made.error().to_string();
    }
}

TEST(BertInference, ModelThatIsNotAnOnnxModelIsRefused) {
    const std::string bytes = "not a model";
    const auto* begin = reinterpret_cast<const std::byte*>(bytes.data());
    EXPECT_FALSE(BertInference::create("x", std::span(begin, bytes.size()), vocabulary_json({"猫"}),
                                       analyser(), default_mask_insertion_rules(),
                                       PUNCTUATION_TEMPERATURE));
}

}  // namespace
}  // namespace razuvod::engine::proofreading
