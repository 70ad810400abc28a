/*
 * Checks how transcript text is proofread by a scripted model on a fake clock. Tests queue answers
 * in a ScriptedLLM, run the task through run_paced, which moves the clock past the pauses, and
 * then compare the result with the requests that were sent. proofread_chunk_with_retry cleans one
 * chunk, prompts, judges the answer and may prompt once more. proofread_default sits above it: it
 * measures the prompt, splits the texts into chunks and passes each chunk's result on as context
 * for the next.
 */
#include "llm/tasks/proofread_task.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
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

// The text the user message holds ahead of the cleaned input. The expectations compare whole
// messages, so a changed wording in the prompt has to be changed here too.
constexpr std::string_view USER_HEAD = "以下は文字起こしです。これを校正してください。\n\n";

// The count ignores the messages, so the room is simply context_length less `length`: 1110 and
// 1000 leave 110.
ScriptedLLM::PromptCounter fixed_prompt_length(std::uint64_t length) {
    return [length](std::span<const Message>, std::string_view) {
        return Result<std::optional<std::uint64_t>>(length);
    };
}

class ProofreadTask : public testing::TemplateRootTest {};

// What comes back: the first answer, the retry's answer or the cleaned input.
enum class Outcome { First, Retry, Input };

TEST_F(ProofreadTask, AnswersAreJudgedByTheirLengthAgainstTheInput) {
    struct Case {
        std::size_t input;
        std::size_t answer;
        Outcome outcome;
    };
    // From 10 characters on, an answer may differ from the input by a fifth: 10 allows 8 to 12,
    // and 11 (8.8 to 13.2) allows 9 to 13; outside that a retry follows. Shorter inputs have no
    // lower limit and accept up to twice their length, so 9 allows 0 to 18, and a longer answer
    // gives the input back without a retry.
    const std::vector<Case> cases = {
        {10, 8, Outcome::First},  {10, 12, Outcome::First}, {10, 7, Outcome::Retry},
        {10, 13, Outcome::Retry}, {11, 9, Outcome::First},  {11, 13, Outcome::First},
        {11, 8, Outcome::Retry},  {11, 14, Outcome::Retry}, {9, 0, Outcome::First},
        {9, 18, Outcome::First},  {9, 19, Outcome::Input},  {1, 2, Outcome::First},
        {1, 3, Outcome::Input},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input << " characters in, " << c.answer << " out");
        // Input, first answer and retry start from different characters, so the returned text
        // tells which one was chosen.
        const std::string input = run_of(U'あ', c.input);
        const std::string first = run_of(U'一', c.answer);
        const std::string retried = run_of(U'丁', c.input);
        ScriptedLLM llm;
        // The retry's answer is queued even where none is expected; the number of requests shows
        // whether it was asked for.
        llm.answers = {first, retried};
        auto run = testing::run_paced(
            clock, [&] { return proofread_chunk_with_retry(llm, clock, input, std::nullopt); });
        ASSERT_TRUE(run.result) << run.result.error();
        const std::size_t prompts = c.outcome == Outcome::Retry ? 2 : 1;
        EXPECT_EQ(run.result->text, c.outcome == Outcome::First   ? first
                                    : c.outcome == Outcome::Retry ? retried
                                                                  : input);
        ASSERT_EQ(llm.requests.size(), prompts);
        // Every prompt costs two pauses, the retry's as well.
        EXPECT_EQ(run.pauses, 2 * prompts);

        LLMParameters parameters;
        parameters.repeat_penalty = 1.1F;
        parameters.restrict_han_to_cp932 = true;
        parameters.think = false;
        // Twice the input's tokens (one a character here) and a margin.
        parameters.max_new_tokens = 2 * c.input + 64;
        // This comparison has to come before the temperature is set below: the first request
        // carries none, and the retry differs from it in that value alone.
        EXPECT_EQ(llm.requests[0].parameter, parameters);
        parameters.temperature = 0.2F;
        // Message, system prompt and missing prefix are the same in both requests: the retry
        // doesn't mention the rejected answer.
        for (std::size_t i = 0; i < prompts; ++i) {
            const CompletionRequest& request = llm.requests[i];
            ASSERT_EQ(request.messages.size(), 1U);
            EXPECT_EQ(user_text(request.messages[0]), std::string(USER_HEAD) + input);
            EXPECT_EQ(request.system_prompt,
                      built_in_default_template("proofread/transcript_default_system.txt"));
            EXPECT_EQ(request.assistant_prefix, std::nullopt);
            if (i == 1) {
                EXPECT_EQ(request.parameter, parameters);
            }
        }
    }
}

TEST_F(ProofreadTask, UnusableAnswersGiveTheCleanedInput) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::size_t prompts;
    };
    const std::string input = run_of(U'あ', 10);
    // The lengths are picked so that one rule decides each case. "修正版:" and 6 more are 10
    // characters, a fitting length, so only the NG word rejects it. The 35 characters of the
    // second would call for a retry by length, but the NG word is judged first and ends the
    // matter. In the last, 6 and 4 make a fitting 10 again.
    const std::vector<Case> cases = {
        {"an NG word of fitting length, no retry", {"修正版:" + run_of(U'一', 6)}, 1},
        {"an NG word in a long answer, no retry", {"最終校正文" + run_of(U'一', 30)}, 1},
        {"a retry still too short", {run_of(U'一', 3), run_of(U'丁', 7)}, 2},
        {"a retry with an NG word", {run_of(U'一', 30), "校正ポイント" + run_of(U'丁', 4)}, 2},
    };
    for (const Case& c : cases) {
        ScriptedLLM llm;
        for (const std::string& answer : c.answers) {
            llm.answers.emplace_back(answer);
        }
        auto run = testing::run_paced(
            clock, [&] { return proofread_chunk_with_retry(llm, clock, input, std::nullopt); });
        ASSERT_TRUE(run.result) << c.name << ": " << run.result.error();
        EXPECT_EQ(run.result->text, input) << c.name;
        EXPECT_EQ(llm.requests.size(), c.prompts) << c.name;
    }
}

TEST_F(ProofreadTask, AnAnswerCutByItsBoundCountsAsFarTooLong) {
    struct Case {
        const char* name;
        std::size_t input;
        std::deque<bool> cut;
        Outcome outcome;
        std::size_t prompts;
    };
    // The inputs of 9 and 10 characters stand on either side of the retry limit: a cut answer to
    // the shorter one gives the input back at once.
    const std::vector<Case> cases = {
        {"a short input, no retry", 9, {true}, Outcome::Input, 1},
        {"cut, then a retry that ends", 10, {true, false}, Outcome::Retry, 2},
        {"cut twice", 10, {true, true}, Outcome::Input, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = run_of(U'あ', c.input);
        // A cut answer's text is as long as a fitting one: only its finish tells.
        const std::string first = run_of(U'一', c.input);
        const std::string retried = run_of(U'丁', c.input);
        ScriptedLLM llm;
        llm.answers = {first, retried};
        llm.cut = c.cut;
        auto run = testing::run_paced(
            clock, [&] { return proofread_chunk_with_retry(llm, clock, input, std::nullopt); });
        ASSERT_TRUE(run.result) << run.result.error();
        EXPECT_EQ(run.result->text, c.outcome == Outcome::Retry ? retried : input);
        // The flag speaks of the outcome, not of any single answer: a first answer that was cut
        // leaves it false when the retry is used.
        EXPECT_EQ(run.result->answers_cut, c.outcome == Outcome::Input);
        EXPECT_EQ(run.result->kept_input, c.outcome == Outcome::Input);
        EXPECT_EQ(llm.requests.size(), c.prompts);
    }
}

TEST_F(ProofreadTask, AKeptTextKeepsTheSpacesBetweenTheSegments) {
    // Segments of an English transcription as the transcript joins them: the seam's space
    // begins the second.
    const Texts texts{"Hello there, this is the first part.", " And the second one follows."};
    const std::string whole = texts[0] + texts[1];
    struct Case {
        const char* name;
        // Without a prompt length the texts are one chunk; with one, each is a chunk.
        std::optional<std::uint64_t> prompt_length;
        // Per answer, in order: cut by its bound.
        std::deque<bool> cut;
        std::string text;
        bool kept_input;
    };
    const std::string answer = "Hello there, this is the first bit.";
    // A cut answer is retried, so each kept chunk uses up two entries of `cut`, while a chunk that
    // succeeds uses one: {false, true, true} is one prompt for the first chunk and two for the
    // second. That case also shows that answers_cut is set when one chunk was cut, whereas
    // kept_input needs the whole text to be kept.
    const std::vector<Case> cases = {
        {"one chunk", std::nullopt, {true, true}, whole, true},
        {"two chunks", 1000, {true, true, true, true}, whole, true},
        {"the first chunk proofread", 1000, {false, true, true}, answer + texts[1], false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLLM llm;
        if (c.prompt_length) {
            // 1110 - 1000 leaves 110 and a budget of 50, too little for both texts (64) but enough
            // for each.
            llm.context_length = 1110;
            llm.prompt_counter = fixed_prompt_length(*c.prompt_length);
        }
        // Four is the most that two chunks with a retry each can take; unused answers stay in the
        // queue.
        llm.answers = {answer, answer, answer, answer};
        llm.cut = c.cut;
        auto run = testing::run_paced(clock, [&] { return proofread_default(llm, clock, texts); });
        ASSERT_TRUE(run.result) << run.result.error();
        EXPECT_EQ(run.result->text, c.text);
        EXPECT_EQ(run.result->kept_input, c.kept_input);
        EXPECT_TRUE(run.result->answers_cut);
    }
}

TEST_F(ProofreadTask, WithoutATokenCountTheAnswerIsBoundedByTheInputsBytes) {
    ScriptedLLM llm;
    // A success that holds no count, which is not the same as a failed count.
    llm.counter = [](std::string_view) { return Result<std::optional<std::uint64_t>>(); };
    const std::string input = run_of(U'あ', 10);
    llm.answers = {run_of(U'一', 10)};
    auto run = testing::run_paced(
        clock, [&] { return proofread_chunk_with_retry(llm, clock, input, std::nullopt); });
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(llm.requests.size(), 1U);
    // size() counts bytes: 10 characters of three bytes each give 2 * 30 + 64 = 124, where a token
    // count would have given 84.
    EXPECT_EQ(llm.requests[0].parameter->max_new_tokens, 2 * input.size() + 64);
}

TEST_F(ProofreadTask, BlankInputGivesTheEmptyTextWithoutAPrompt) {
    ScriptedLLM llm;
    // Called without run_paced, so nothing moves the clock: a pause on this path would hang the
    // test. The input is blank only after cleaning, which also takes off the ideographic space
    // U+3000.
    auto result = proofread_chunk_with_retry(llm, clock, " \n\u3000 ", std::string_view("前"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(llm.requests.empty());
}

TEST_F(ProofreadTask, AnAnswerIsKeptExactly) {
    ScriptedLLM llm;
    llm.answers = {std::string(" かきくけこ\n")};
    auto run = testing::run_paced(clock, [&] {
        // Only the input is trimmed. The answer's own leading space and line break must survive,
        // and its 7 characters are within twice the 5 of the cleaned input.
        return proofread_chunk_with_retry(llm, clock, "  あいうえお ", std::nullopt);
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.result->text, " かきくけこ\n");
    EXPECT_EQ(user_text(llm.requests.at(0).messages.at(0)), std::string(USER_HEAD) + "あいうえお");
}

TEST_F(ProofreadTask, TooLittleRoomFailsWithContextTooSmall) {
    ScriptedLLM llm;
    // 1099 - 1000 leaves 99 tokens of room. The failure comes before the first prompt, so no clock
    // has to be moved.
    llm.context_length = 1099;
    llm.prompt_counter = fixed_prompt_length(1000);
    auto result = proofread_default(llm, clock, Texts{"あいうえお"});
    ASSERT_FALSE(result);
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::ContextTooSmall)) << result.error();
    EXPECT_TRUE(llm.requests.empty());
}

TEST_F(ProofreadTask, ChunkBudgetIsFiveEleventhsOfTheRoomWithinTheCap) {
    // The result is rounded down: 120 * 5 / 11 is 54.5 and gives 54, and 36045 is the first room
    // to reach the cap of 16384. A chunk of 5 parts leaves 6 for the answer, which is 1.2 times
    // the chunk, the longest accepted for inputs of 10 characters or more.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {100, 45}, {110, 50}, {120, 54}, {36044, 16383}, {36045, 16384}, {1000000, 16384}};
    for (const auto& [room, budget] : cases) {
        EXPECT_EQ(proofread_chunk_budget(room), budget) << room;
    }
}

// Room 110, budget 50: two texts of 40 characters are two chunks, and the second chunk's
// context (its assistant prefix, as no prefix template exists) is the first chunk's result.
TEST_F(ProofreadTask, ChunksFollowTheResultOfTheChunkBefore) {
    ScriptedLLM llm;
    llm.context_length = 1110;
    llm.prompt_counter = fixed_prompt_length(1000);
    const Texts texts{run_of(U'あ', 40), run_of(U'ア', 40)};
    const std::string first = run_of(U'一', 40);
    const std::string second = run_of(U'丁', 40);
    // Both answers match their chunk's 40 characters, so neither is retried and the requests map
    // one to one to the chunks.
    llm.answers = {first, second};
    auto run = testing::run_paced(clock, [&] { return proofread_default(llm, clock, texts); });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.result->text, first + second);
    ASSERT_EQ(llm.requests.size(), 2U);
    EXPECT_EQ(user_text(llm.requests[0].messages.at(0)), std::string(USER_HEAD) + texts[0]);
    EXPECT_EQ(llm.requests[0].assistant_prefix, std::nullopt);
    EXPECT_EQ(user_text(llm.requests[1].messages.at(0)), std::string(USER_HEAD) + texts[1]);
    EXPECT_EQ(llm.requests[1].assistant_prefix, first);
}

TEST_F(ProofreadTask, WithoutAPromptLengthTheWholeTextIsOneChunk) {
    ScriptedLLM llm;
    // Far below the 80 characters sent: without a prompt length the context length doesn't split
    // or refuse the text.
    llm.context_length = 10;
    const Texts texts{run_of(U'あ', 40), run_of(U'ア', 40)};
    // As long as both texts together; an answer of 40 characters would be judged too short and
    // retried.
    const std::string answer = run_of(U'一', 80);
    llm.answers = {answer};
    auto run = testing::run_paced(clock, [&] { return proofread_default(llm, clock, texts); });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.result->text, answer);
    ASSERT_EQ(llm.requests.size(), 1U);
    EXPECT_EQ(user_text(llm.requests[0].messages.at(0)),
              std::string(USER_HEAD) + texts[0] + texts[1]);
    EXPECT_EQ(llm.requests[0].assistant_prefix, std::nullopt);
}

TEST_F(ProofreadTask, TheCleanedPreviousTextStandsInForAMissingPrefix) {
    struct Case {
        const char* name;
        std::optional<std::string> prefix_template;
        std::optional<std::string> previous;
        std::optional<std::string> prefix;
    };
    const std::string previous = "前の話です。";
    // A template that is missing, broken or renders to line breaks only falls back to the previous
    // text and never fails the run. A rendered prefix loses its final line break, and without a
    // previous text prev_sentence renders as nothing, which leaves "文脈:" as a valid prefix.
    const std::vector<Case> cases = {
        {"no template, no previous text", std::nullopt, std::nullopt, std::nullopt},
        {"no template", std::nullopt, previous, previous},
        {"line breaks only", "\n\r\n", previous, previous},
        {"line breaks only, no previous text", "\n\r\n", std::nullopt, std::nullopt},
        {"a broken template", "{% if %}", previous, previous},
        {"a rendered prefix", "文脈:{{ prev_sentence }}\n", previous, "文脈:" + previous},
        {"a rendered prefix, no previous text", "文脈:{{ prev_sentence }}\n", std::nullopt,
         "文脈:"},
    };
    const std::string input = run_of(U'あ', 10);
    for (const Case& c : cases) {
        const char* name = "proofread/transcript_default_assistant_prefix.txt";
        // The cases share one template root, so the file of the case before must go first.
        // Removing a file that doesn't exist is no error.
        std::filesystem::remove(root.path() / name);
        if (c.prefix_template) {
            write_template(name, *c.prefix_template);
        }
        ScriptedLLM llm;
        // Echoing the input fits its length, so there is exactly one request to look at.
        llm.answers = {input};
        auto run = testing::run_paced(clock, [&] {
            // The view points into the case's own string, which outlives the run.
            std::optional<std::string_view> previous_view;
            if (c.previous) {
                previous_view = *c.previous;
            }
            return proofread_chunk_with_retry(llm, clock, input, previous_view);
        });
        ASSERT_TRUE(run.result) << c.name << ": " << run.result.error();
        ASSERT_EQ(llm.requests.size(), 1U) << c.name;
        EXPECT_EQ(llm.requests[0].assistant_prefix, c.prefix) << c.name;
    }
}

TEST_F(ProofreadTask, NGWordsAreFoundAnywhereInTheAnswer) {
    EXPECT_TRUE(contains_ng_word("以下が修正版です"));
    EXPECT_TRUE(contains_ng_word("校正ポイント"));
    // Holds 修正 and 版 but not side by side: the whole word has to appear.
    EXPECT_FALSE(contains_ng_word("修正した版"));
    EXPECT_FALSE(contains_ng_word(""));
}

}  // namespace
}  // namespace razuvod::engine::llm::tasks
