/*
 * Checks how a model's free-form answer becomes the spelling chosen for one glossary match. The
 * parsing tests hand an answer straight to parse_selected_term; the prompt tests run the whole
 * step, with ScriptedLLM giving a prepared answer and recording the request while a fake clock
 * serves the pauses. On both paths an answer that fits no candidate leaves the matched text
 * selected, and the match's positions are carried over unchanged. The prompt tests depend on their
 * fixture's template folder, because a template file there replaces the built-in prompt.
 */
#include "llm/tasks/term_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/template_resolver.hpp"
#include "paced_run.hpp"
#include "scripted_llm.hpp"
#include "template_root.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

using testing::ScriptedLLM;
using testing::user_text;

GlossaryMatch match_of(std::string text, const std::vector<std::string>& surfaces,
                       std::size_t start = 0) {
    GlossaryMatch match;
    match.text = std::move(text);
    for (const std::string& surface : surfaces) {
        GlossaryTerm term;
        term.surface = surface;
        match.terms.push_back(std::move(term));
    }
    match.start = start;
    // The end is always four past the start, whatever the length of the text. Four is the
    // character count of "えーあい", the text of the prompt tests; the table test passes 7 and expects
    // 11 for every row.
    match.end = start + 4;
    return match;
}

TEST(TermChoice, TheAnswerIsMappedOntoACandidateOrKeepsTheMatchedText) {
    struct Case {
        const char* name;
        std::string matched;
        std::vector<std::string> candidates;
        std::string answer;
        std::string selected;
    };
    // The number of edits allowed grows with the longer of matched text and candidate: none at 3
    // characters, one at 4. With the 10 characters of "ABCDEFGHIJ", "WQQQ" is accepted for "WXYZ"
    // at three edits, which the 4 characters of the candidate would not allow. "東京都" contains both
    // of its candidates, and the closer one wins over the earlier one; order decides only between
    // equals.
    const std::vector<Case> cases = {
        {"no candidates", "えーあい", {}, "AI", "えーあい"},
        {"one candidate and a sentence",
         "じんこうちのう",
         {"人工知能", "AI"},
         "人工知能という表記が文脈に最も適しています。",
         "人工知能"},
        {"one candidate inside another", "とうきょうと", {"東京", "東京都"}, "東京都", "東京都"},
        {"far from every candidate",
         "とうきょうと",
         {"東京都", "京都"},
         "大阪府です",
         "とうきょうと"},
        {"3 characters allow no edit", "ABC", {"XYZ"}, "XYW", "ABC"},
        {"3 characters, exact", "ABC", {"XYZ", "QQQ"}, "XYZ", "XYZ"},
        {"4 characters allow one edit", "ABCD", {"WXYZ"}, "WXYQ", "WXYZ"},
        {"4 characters, two edits", "ABCD", {"WXYZ"}, "WXQQ", "ABCD"},
        {"the longer of matched text and candidate", "ABCDEFGHIJ", {"WXYZ"}, "WQQQ", "WXYZ"},
        {"ties go to the first", "abcd", {"ABCE", "ABCF"}, "ABCD", "ABCE"},
        {"several contained, ties go to the first", "abcd", {"ABC", "BCD"}, "ABCD", "ABC"},
        {"blanks and line breaks around", "ABCD", {"WXYZ"}, " \n\u3000WXYQ\r\n\t", "WXYZ"},
        {"an empty answer", "ABCD", {"WXYZ"}, " \n", "ABCD"},
    };
    for (const Case& c : cases) {
        const GlossaryMatch match = match_of(c.matched, c.candidates, 7);
        const SelectedTerm selected = parse_selected_term(c.answer, match);
        EXPECT_EQ(selected, (SelectedTerm{c.matched, c.selected, 7, 11})) << c.name;
    }
}

TEST(TermChoice, EditDistanceCountsCharacters) {
    struct Case {
        std::string a;
        std::string b;
        std::size_t distance;
    };
    // A Japanese character is three bytes in UTF-8 but counts as one edit, so "東京" to "東京都" is 1.
    // "abc" to "cab" is 2: the c is removed at the end and inserted at the front.
    const std::vector<Case> cases = {
        {"", "", 0},           {"", "東京都", 3},       {"kitten", "sitting", 3},
        {"東京", "東京都", 1}, {"大阪府", "東京都", 3}, {"abc", "cab", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(levenshtein_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        // The distance must not depend on which text comes first, so each pair is also measured
        // the other way round.
        EXPECT_EQ(levenshtein_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

class TermChoicePrompt : public testing::TemplateRootTest {};

TEST_F(TermChoicePrompt, AsksWithTheTextAndEveryCandidate) {
    ScriptedLLM llm;
    // The answer is a sentence with line breaks around it; it contains "エーアイ" but not "AI", so the
    // second candidate is the one to be selected.
    llm.answers = {std::string("\nエーアイです。\n")};
    const GlossaryMatch match = match_of("えーあい", {"AI", "エーアイ"}, 3);
    auto run = testing::run_paced(clock, [&] {
        return select_best_match_term_internal(llm, clock, "今日はえーあいの話です。", match);
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (SelectedTerm{"えーあい", "エーアイ", 3, 7}));
    EXPECT_EQ(run.pauses, 2U);
    ASSERT_EQ(llm.requests.size(), 1U);
    const CompletionRequest& request = llm.requests[0];
    ASSERT_EQ(request.messages.size(), 1U);
    // The text as heard heads the list of candidates, so the model can also choose to keep it. The
    // comparison is exact, including the blank before the first dash and the empty lines.
    EXPECT_EQ(user_text(request.messages[0]),
              "テキスト: 今日はえーあいの話です。\n"
              "候補:\n"
              " - えーあい\n"
              "- AI\n"
              "- エーアイ\n"
              "\n"
              "\n"
              " 適切な答えのみを選択して答えること。\n"
              " 文脈に最も適した表記を選択してください\n"
              "\n"
              " 答え:");
    EXPECT_EQ(request.system_prompt,
              built_in_default_template("select_best_match_term/default_system.txt"));
    EXPECT_EQ(request.assistant_prefix, std::nullopt);
    LLMParameters parameters;
    parameters.temperature = 0.0F;
    parameters.top_p = 0.7F;
    parameters.top_k = 40;
    parameters.repeat_penalty = 1.1F;
    parameters.restrict_han_to_cp932 = true;
    parameters.think = false;
    parameters.max_new_tokens = 64;
    EXPECT_EQ(request.parameter, parameters);
}

TEST_F(TermChoicePrompt, AnAnswerCutByItsBoundLeavesTheTextAsHeard) {
    ScriptedLLM llm;
    llm.answers = {std::string("エーアイ")};
    // Marks the answer as cut off. The same text, if complete, would equal the second candidate,
    // so only the cut explains why the matched text stays.
    llm.cut = {true};
    auto run = testing::run_paced(clock, [&] {
        return select_best_match_term_internal(llm, clock, "今日はえーあいの話です。",
                                               match_of("えーあい", {"AI", "エーアイ"}, 3));
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (SelectedTerm{"えーあい", "えーあい", 3, 7}));
}

TEST_F(TermChoicePrompt, TheContextHoldsTheMatchOnly) {
    // Replaces the built-in user prompt with one that prints the variables between bars, which
    // makes a missing one show up as an empty field.
    write_template("select_best_match_term/default_user.txt",
                   "{{ match.index }}|{{ match.start }}|{{ match.end }}|{{ match.primary_surface }}"
                   "|{{ prev_sentence }}|{{ app }}");
    ScriptedLLM llm;
    llm.answers = {std::string("x"), std::string("x")};
    // The primary surface is the first candidate, or empty when there is none. The last two fields
    // stay empty in both rows: the common variables prev_sentence and app are not given to this
    // prompt.
    for (const auto& [surfaces, rendered] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"AI", "エーアイ"}, "0|3|7|AI||"}, {{}, "0|3|7|||"}}) {
        auto messages =
            get_message_for_select_best_match_term(llm, "text", match_of("えーあい", surfaces, 3));
        ASSERT_TRUE(messages) << messages.error();
        ASSERT_EQ(messages->size(), 1U);
        EXPECT_EQ(user_text(messages->front()), rendered);
    }
}

TEST_F(TermChoicePrompt, AMatchWithoutCandidatesIsStillAskedAbout) {
    ScriptedLLM llm;
    llm.answers = {std::string("AI")};
    const GlossaryMatch match = match_of("えーあい", {}, 0);
    auto run = testing::run_paced(
        clock, [&] { return select_best_match_term_internal(llm, clock, "えーあい", match); });
    ASSERT_TRUE(run.result) << run.result.error();
    // With no candidate to map onto, the answer "AI" is dropped, although the request was made.
    EXPECT_EQ(run.result->selected_text, "えーあい");
    EXPECT_EQ(llm.requests.size(), 1U);
}

}  // namespace
}  // namespace razuvod::engine::llm::tasks
