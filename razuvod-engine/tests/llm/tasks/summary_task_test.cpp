/*
 * Checks how transcript texts become one summary, with a scripted model and a fake clock.
 * summarize_default measures its prompts, groups the texts into parts that fit the budget,
 * summarises each part and merges the results; summarize_multiple_default is that merge on its own
 * and may take several passes. The tests set the room through context_length and prompt_counter,
 * queue one answer per expected prompt, and then compare the requests, their bounds and the
 * result. Runs that send prompts go through run_paced, since the pauses would otherwise never end.
 */
#include "llm/tasks/summary_task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "llm/completion_error.hpp"
#include "llm/template_resolver.hpp"
#include "paced_run.hpp"
#include "scripted_llm.hpp"
#include "template_root.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

using Texts = std::vector<std::string>;
using testing::run_of;
using testing::ScriptedLLM;
using testing::user_text;

// A prompt counts `overhead` plus one per character of its user messages.
ScriptedLLM::PromptCounter overhead_plus_text(std::uint64_t overhead, int* calls = nullptr) {
    // `calls` is captured as a pointer, so the caller's counter has to outlive the LLM's use of
    // this function.
    return [overhead, calls](std::span<const Message> messages,
                             std::string_view) -> Result<std::optional<std::uint64_t>> {
        if (calls != nullptr) {
            ++*calls;
        }
        // With an empty user text only the overhead remains, which is how the task learns the cost
        // of the prompt itself.
        std::uint64_t count = overhead;
        for (const Message& message : messages) {
            count += character_count(user_text(message));
        }
        return count;
    };
}

bool context_too_small(const ErrorStack& error) {
    return root_is(error, EngineError::Kind::ContextTooSmall);
}

class SummaryTask : public testing::TemplateRootTest {};

TEST_F(SummaryTask, NoTextsMeasureBothPromptsAndGiveTheEmptySummary) {
    // Texts that are all empty count as no texts.
    for (const Texts& texts : {Texts{}, Texts{"", ""}}) {
        ScriptedLLM llm;
        int measured = 0;
        llm.prompt_counter = overhead_plus_text(100, &measured);
        auto run = testing::run_paced(clock, [&] { return summarize_default(llm, clock, texts); });
        ASSERT_TRUE(run.result) << run.result.error();
        EXPECT_EQ(*run.result, "");
        EXPECT_TRUE(llm.requests.empty());
        EXPECT_EQ(run.pauses, 0U);
        // The summary's and the merge's empty prompts.
        EXPECT_EQ(measured, 2);
    }
}

TEST_F(SummaryTask, TextsThatFitAreSummarisedInOnePrompt) {
    ScriptedLLM llm;
    llm.prompt_counter = overhead_plus_text(100);
    llm.answers = {std::string(" # 要約\n")};
    // The texts are joined with nothing between them.
    const Texts texts{"会議の", "記録"};
    auto run = testing::run_paced(clock, [&] { return summarize_default(llm, clock, texts); });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, " # 要約\n");
    // Two pauses for the one prompt, as in proofreading.
    EXPECT_EQ(run.pauses, 2U);
    ASSERT_EQ(llm.requests.size(), 1U);
    const CompletionRequest& request = llm.requests[0];
    ASSERT_EQ(request.messages.size(), 1U);
    EXPECT_EQ(user_text(request.messages[0]), "会議の記録");
    ASSERT_TRUE(request.system_prompt);
    EXPECT_TRUE(request.system_prompt->starts_with("あなたは、誠実で優秀なアシスタントです。"));
    std::string prefix =
        built_in_default_template("summary/transcript_default_assistant_prefix.txt").value();
    EXPECT_EQ(request.assistant_prefix, prefix);
    EXPECT_FALSE(request.chat_history);
    EXPECT_FALSE(request.tool_config);
    LLMParameters parameters;
    parameters.repeat_penalty = 1.2F;
    parameters.restrict_han_to_cp932 = true;
    parameters.think = false;
    // The input is only 5 characters, so this is a floor for the bound and not the input's length.
    parameters.max_new_tokens = 1024;
    EXPECT_EQ(request.parameter, parameters);
}

// A long meeting's summary by a model that answers at length: the answer's bound follows the
// input and the room beside the prompt, and a summary cut by it is made again from the input's
// halves, merged, before it is given up.
TEST_F(SummaryTask, ALongMeetingIsSummarisedByAModelThatAnswersAtLength) {
    struct Case {
        const char* name;
        std::uint64_t context;
        std::size_t input;
        std::size_t answer;
        // The bounds of the prompts sent, in order; and whether the summary was given up.
        std::vector<std::uint32_t> bounds;
        bool given_up;
    };
    // The empty prompt counts 100 whatever the text, so a prompt is 100 plus its input.
    const std::vector<Case> cases = {
        {"the bound is the input's length", 16384, 3000, 2000, {3000}, false},
        // 4096 - 100 - 2900 leave 1096: cut; each half of 1451 and 1449 tokens has room for
        // its own, and so has their merge of 2402.
        {"cut, then made from the halves", 4096, 2900, 1200, {1096, 1451, 1449, 1594}, false},
        {"a half cut too", 4096, 2900, 1500, {1096, 1451}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLLM llm;
        llm.context_length = c.context;
        llm.prompt_counter = [](std::span<const Message>, std::string_view) {
            return Result<std::optional<std::uint64_t>>(100);
        };
        // Makes the scripted model obey max_new_tokens. In the second case 1200 exceeds 1096 and
        // is cut, but fits 1451 and 1449; the merge then holds 1200 + 2 + 1200 = 2402 and leaves
        // 4096 - 100 - 2402 = 1594. In the third, 1500 exceeds 1451 as well, and the run ends
        // there: a half is not halved again.
        llm.within_bound = true;
        // Four is the most prompts a case sends: the whole, two halves and their merge.
        for (int i = 0; i < 4; ++i) {
            llm.answers.push_back(run_of(U'丁', c.answer));
        }
        // One text within the budget: 2900 is below three quarters of 3996, which is 2997. The
        // halving therefore comes from the cut answer and not from the first split into parts.
        const Texts texts{run_of(U'一', c.input)};
        auto run = testing::run_paced(clock, [&] { return summarize_default(llm, clock, texts); });
        std::vector<std::uint32_t> bounds;
        for (const CompletionRequest& request : llm.requests) {
            // A request without a bound would show up as 0 in the comparison.
            bounds.push_back(request.parameter->max_new_tokens.value_or(0));
        }
        EXPECT_EQ(bounds, c.bounds);
        if (c.given_up) {
            ASSERT_FALSE(run.result);
            EXPECT_TRUE(is_length_limit(run.result.error())) << run.result.error();
        } else {
            ASSERT_TRUE(run.result) << run.result.error();
            // The full answer, so a text cut on the way must not reach the result.
            EXPECT_EQ(*run.result, run_of(U'丁', c.answer));
        }
    }
}

TEST_F(SummaryTask, WithoutAPromptCountTheTextsAreJoinedIntoOnePrompt) {
    ScriptedLLM llm;
    // Too small for the 60 characters, but without a prompt count there is no room to compare them
    // with.
    llm.context_length = 10;
    llm.answers = {std::string("要約")};
    const Texts texts{run_of(U'一', 30), run_of(U'丁', 30)};
    auto run = testing::run_paced(clock, [&] { return summarize_default(llm, clock, texts); });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, "要約");
    ASSERT_EQ(llm.requests.size(), 1U);
    EXPECT_EQ(user_text(llm.requests[0].messages.at(0)), texts[0] + texts[1]);
}

TEST_F(SummaryTask, TooLittleRoomForTheInputFailsWithContextTooSmall) {
    struct Case {
        const char* name;
        std::uint64_t context;
        std::uint64_t overhead;
        bool merge;
    };
    // The lengths are unsigned, so taking 5000 from 4096 directly would wrap round to an enormous
    // room; the second case expects that to be refused too. The merge has 1099 - 1000 = 99 left.
    const std::vector<Case> cases = {
        {"summary, 96 left", 4096, 4000, false},
        {"summary, prompt longer than the context", 4096, 5000, false},
        {"merge, 99 left", 1099, 1000, true},
    };
    for (const Case& c : cases) {
        ScriptedLLM llm;
        llm.context_length = c.context;
        llm.prompt_counter = overhead_plus_text(c.overhead);
        // Neither call is paced: the refusal has to come before any pause, or the test would hang.
        auto result = c.merge ? summarize_multiple_default(llm, clock, {"a", "b"})
                              : summarize_default(llm, clock, Texts{"text"});
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(context_too_small(result.error())) << c.name << ": " << result.error();
        EXPECT_TRUE(llm.requests.empty()) << c.name;
    }
}

// With 400 tokens of room a part takes at most 300, so the prompt of a full part leaves a
// quarter of the room for the answer instead of filling the context.
TEST_F(SummaryTask, PartsLeaveAQuarterOfTheRoomForTheAnswer) {
    ScriptedLLM llm;
    llm.context_length = 1400;
    llm.prompt_counter = overhead_plus_text(1000);
    llm.answers = {std::string("S1"), std::string("S2"), std::string("全体")};
    // 150 + 150 fills the budget of 300 exactly and still counts as fitting; the last 100 start a
    // second part.
    const Texts texts{run_of(U'一', 150), run_of(U'丁', 150), run_of(U'乀', 100)};
    auto run = testing::run_paced(clock, [&] { return summarize_default(llm, clock, texts); });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, "全体");
    // Three prompts, two for the parts and one for the merge, with two pauses each.
    EXPECT_EQ(run.pauses, 6U);
    ASSERT_EQ(llm.requests.size(), 3U);
    EXPECT_EQ(user_text(llm.requests[0].messages.at(0)), texts[0] + texts[1]);
    EXPECT_EQ(user_text(llm.requests[1].messages.at(0)), texts[2]);
    // Part summaries are joined by a blank line, unlike the texts of a part.
    EXPECT_EQ(user_text(llm.requests[2].messages.at(0)), "S1\n\nS2");
    EXPECT_EQ(llm.requests[2].assistant_prefix,
              built_in_default_template("summary/multiple_default_assistant_prefix.txt"));
    EXPECT_EQ(llm.requests[2].system_prompt,
              built_in_default_template("summary/multiple_default_system.txt"));
}

TEST_F(SummaryTask, InputBudgetIsThreeQuartersOfTheRoomWithinTheCap) {
    // Three quarters rounded down: 103 gives 77.25 and so 77, and 21846 is the first room to reach
    // the cap of 16384.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 0}, {100, 75}, {103, 77}, {21845, 16383}, {21846, 16384}, {1000000, 16384}};
    for (const auto& [room, budget] : cases) {
        EXPECT_EQ(summary_input_budget(room), budget) << room;
    }
}

TEST_F(SummaryTask, AMergeOfOneOrNoSummariesSendsNoPrompt) {
    const std::vector<std::pair<Texts, std::string>> cases = {{{"ひとつ\n"}, "ひとつ\n"}, {{}, ""}};
    for (const auto& [summaries, merged] : cases) {
        ScriptedLLM llm;
        int measured = 0;
        llm.prompt_counter = overhead_plus_text(100, &measured);
        auto result = summarize_multiple_default(llm, clock, summaries);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, merged);
        EXPECT_TRUE(llm.requests.empty());
        // The merge measures its own empty prompt even when there is nothing to merge. A lone
        // summary comes back unchanged, its line break included.
        EXPECT_EQ(measured, 1);
    }
}

TEST_F(SummaryTask, AMergeEndsWhenAPassNoLongerGrows) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string merged;
    };
    // Room 200, budget 150: three summaries of 100 characters are three parts.
    const std::vector<Case> cases = {
        {"second pass to one", {"x", "y", "z", "全体"}, "全体"},
        {"second pass as many",
         {run_of(U'一', 100), run_of(U'丁', 100), run_of(U'乀', 100), "p", "q", "r"},
         "p\n\nq\n\nr"},
    };
    // In the first case x, y and z join to 7 characters, one part, so a fourth prompt ends the
    // merge. In the second the answers are as long as their inputs and make three parts again.
    // That pass is still sent, but since the number of parts didn't fall its answers are joined as
    // they are, although p, q and r would fit one prompt. Without this end, a model that never
    // shortens would keep the merge going forever.
    for (const Case& c : cases) {
        ScriptedLLM llm;
        llm.context_length = 1200;
        llm.prompt_counter = overhead_plus_text(1000);
        for (const std::string& answer : c.answers) {
            llm.answers.emplace_back(answer);
        }
        const Texts summaries{run_of(U'亀', 100), run_of(U'仁', 100), run_of(U'伀', 100)};
        auto run = testing::run_paced(
            clock, [&] { return summarize_multiple_default(llm, clock, summaries); });
        ASSERT_TRUE(run.result) << c.name << ": " << run.result.error();
        EXPECT_EQ(*run.result, c.merged) << c.name;
        EXPECT_EQ(llm.requests.size(), c.answers.size()) << c.name;
        // Every queued answer was used, so no pass was skipped.
        EXPECT_TRUE(llm.answers.empty()) << c.name;
    }
}

TEST_F(SummaryTask, MergeBudgetAndEstimate) {
    ScriptedLLM llm;
    llm.context_length = 1400;
    llm.prompt_counter = overhead_plus_text(1000);
    EXPECT_EQ(multiple_summary_input_token_budget(llm).value(), 300U);
    // 1000 for the prompt and 5 for "ab", a blank line of two characters, and "c".
    EXPECT_EQ(estimate_multiple_summary_input_tokens(llm, Texts{"ab", "c"}).value(), 1005U);
    // One token of room gives no budget at all: the call succeeds with nullopt and reports neither
    // 0 nor an error.
    llm.context_length = 1001;
    EXPECT_EQ(multiple_summary_input_token_budget(llm).value(), std::nullopt);
    llm.prompt_counter = [](std::span<const Message>, std::string_view) {
        return Result<std::optional<std::uint64_t>>(std::nullopt);
    };
    // Without a prompt count the whole context is taken as the room: three quarters of 1001,
    // rounded down. The estimate has no such fallback and stays empty.
    EXPECT_EQ(multiple_summary_input_token_budget(llm).value(), 750U);
    EXPECT_EQ(estimate_multiple_summary_input_tokens(llm, Texts{"ab"}).value(), std::nullopt);
}

TEST_F(SummaryTask, APrefixOfLineBreaksIsNoPrefix) {
    // No previous text is given here, so the variable renders as nothing and only the line breaks
    // remain. The request must then carry no prefix, not an empty one.
    write_template("summary/transcript_default_assistant_prefix.txt", "{{ prev_sentence }}\n\r\n");
    ScriptedLLM llm;
    llm.prompt_counter = overhead_plus_text(100);
    llm.answers = {std::string("要約")};
    auto run =
        testing::run_paced(clock, [&] { return create_summary_default(llm, clock, "本文"); });
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(llm.requests.size(), 1U);
    EXPECT_EQ(llm.requests[0].assistant_prefix, std::nullopt);
}

TEST_F(SummaryTask, TheMergeTraceShowsTheCappedBudget) {
    ScriptedLLM llm;
    // 30000 - 10 leaves 29990, and three quarters of that is 22492, above the cap. The logged "Max
    // context length" is therefore the budget and not the model's context.
    llm.context_length = 30000;
    llm.prompt_counter = overhead_plus_text(10);
    // An empty list sends no prompt and needs no pacing, yet the line is still logged; its token
    // length of 10 is the empty prompt's.
    ASSERT_TRUE(summarize_multiple_default(llm, clock, {}));
    EXPECT_TRUE(logged("Summarizing multiple. Max context length: 16384, Token length: Some(10)"));
}

}  // namespace
}  // namespace razuvod::engine::llm::tasks
