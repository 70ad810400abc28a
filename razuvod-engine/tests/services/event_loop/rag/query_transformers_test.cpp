/*
 * Checks two steps that prepare a search query with a language model: a rewriter that returns one
 * self-contained question, and an augmenter that returns the query followed by a made-up answer. A
 * test registers scripted answers in `loops`, builds a transformer over their resolver and calls
 * it, then compares the result, the prompts the scripted model recorded and the warnings the log
 * sink caught. A model that is missing or fails never reaches the caller as an error: the search
 * goes on with the original query and one warning is logged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "scripted_llm_loops.hpp"
#include "services/event_loop/rag/hyde_query_augmenter.hpp"
#include "services/event_loop/rag/rewrite_query_rewriter.hpp"

namespace razuvod::engine {
namespace {

using rag::HistoryRole;
using rag::HistoryTurn;

// These messages are compared in full. The "unavailable" pair is expected when no loop serves the
// wanted model, the "failed" pair when a loop was asked and answered with an error.
constexpr std::string_view REWRITE_UNAVAILABLE =
    "クエリ書き換え用LLMが利用できないため、元クエリのみで検索します";
constexpr std::string_view REWRITE_FAILED =
    "クエリ書き換えの生成に失敗したため、元クエリのみで検索します";
constexpr std::string_view HYDE_UNAVAILABLE =
    "HyDE用LLMが利用できないため、元クエリのみで検索します";
constexpr std::string_view HYDE_FAILED =
    "HyDEの仮想回答生成に失敗したため、元クエリのみで検索します";

// The shortest history that makes the rewriter ask a model: without a user turn it returns the
// query at once.
const std::vector<HistoryTurn> ONE_QUESTION{{.text = "前の質問", .role = HistoryRole::User}};

// Expects exactly one message. The early return keeps `front()` off an empty vector; a message of
// another shape makes `std::get` or `at(0)` throw, which also fails the test.
std::string user_text(const llm::CompletionRequest& request) {
    EXPECT_EQ(request.messages.size(), 1U);
    if (request.messages.empty()) {
        return {};
    }
    return std::get<llm::UserContent::Text>(
               std::get<llm::Message::User>(request.messages.front().value).content.at(0).value)
        .text;
}

// Both transformers send one user message under the plain system prompt and nothing else.
void expect_plain_request(const llm::CompletionRequest& request) {
    EXPECT_EQ(request.system_prompt, "You are a helpful assistant.");
    // The rewriter's earlier turn travels inside the text of the user message, so nothing may
    // appear here as well.
    EXPECT_FALSE(request.chat_history);
    EXPECT_FALSE(request.assistant_prefix);
    EXPECT_FALSE(request.tool_config);
}

class QueryTransformersTest : public log::testing::LogCaptureTest {
  protected:
    // Built anew on each call with the resolver taken at that moment, so a test can add a loop
    // between two calls and see the choice change.
    RewriteQueryRewriter rewriter(LlmSource source = {LlmSource::Default{}}) const {
        return RewriteQueryRewriter(source, loops.resolver());
    }
    HydeQueryAugmenter augmenter(LlmSource source = {LlmSource::Default{}}) const {
        return HydeQueryAugmenter(source, loops.resolver());
    }

    // Messages in the order they were logged. Tests compare the whole list, so an extra, missing
    // or reordered warning fails them.
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const auto& event : events()) {
            if (event.level == log::Level::Warn) {
                found.push_back(event.message);
            }
        }
        return found;
    }
    // The `error` field of the one warning logged.
    std::string warning_error() const {
        std::vector<std::string> errors;
        for (const auto& event : sink->events()) {
            for (const auto& [key, value] : event.fields) {
                if (event.level == log::Level::Warn && key == "error") {
                    errors.push_back(value);
                }
            }
        }
        // With no `error` field the result is an empty string, so the callers' search for the
        // error text fails too.
        EXPECT_EQ(errors.size(), 1U);
        return errors.empty() ? std::string() : errors.front();
    }

    ScriptedLlmLoops loops;
};

TEST_F(QueryTransformersTest, ARewriteWithoutAnEarlierUserTurnAsksNoModel) {
    // A working model is registered on purpose: the empty prompt list then shows that the rewriter
    // chose not to ask, not that it found no loop.
    ScriptedLlm& llm = loops.add(DEFAULT_MODEL, "書き換え");
    const std::vector<std::vector<HistoryTurn>> histories{
        {},
        {{.text = "回答", .role = HistoryRole::Assistant},
         {.text = "別の回答", .role = HistoryRole::Assistant}},
    };
    for (const auto& history : histories) {
        EXPECT_EQ(rewriter().rewrite("質問", history), "質問");
    }
    EXPECT_TRUE(llm.prompts().empty());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(QueryTransformersTest, TheNewestUserTurnAloneGoesIntoTheRewritePrompt) {
    ScriptedLlm& llm = loops.add(DEFAULT_MODEL, "書き換えた質問");
    // Two user turns, each followed by an answer. Only the later user turn may reach the prompt;
    // the full comparison below would also catch the older turn or either answer.
    const std::vector<HistoryTurn> history{
        {.text = "古い質問", .role = HistoryRole::User},
        {.text = "古い回答", .role = HistoryRole::Assistant},
        {.text = "新しい質問", .role = HistoryRole::User},
        {.text = "新しい回答", .role = HistoryRole::Assistant},
    };

    EXPECT_EQ(rewriter().rewrite("それの価格は？", history), "書き換えた質問");

    const std::vector<llm::CompletionRequest> prompts = llm.prompts();
    ASSERT_EQ(prompts.size(), 1U);
    EXPECT_EQ(user_text(prompts[0]),
              "以下の会話の続きとして、ユーザーの最新の質問を、単独で検索できる自己完結した日本語の"
              "質問文に書き換えてください。会話の文脈から省略された主語・目的語を補ってください。"
              "書き換えた質問文だけを1行で出力してください。\n\n[直近の会話]\nユーザー: 新しい質問"
              "\n\n[最新の質問]\nそれの価格は？");
    expect_plain_request(prompts[0]);
}

TEST_F(QueryTransformersTest, TheRewriteRequestIsGreedyOneLineAndWithoutThinking) {
    ScriptedLlm& llm = loops.add(DEFAULT_MODEL, "書き換え");
    ASSERT_TRUE(rewriter().rewrite("質問", ONE_QUESTION));

    const std::vector<llm::CompletionRequest> prompts = llm.prompts();
    ASSERT_EQ(prompts.size(), 1U);
    ASSERT_TRUE(prompts[0].parameter);
    const llm::LLMParameters& parameters = *prompts[0].parameter;
    // Spells `root ::= [^..]+` with a raw carriage return and line feed inside the brackets: one
    // or more characters, none of them a line break. Raw bytes give 15 characters; written as
    // backslash escapes they would give 17.
    const std::string grammar = {'r', 'o', 'o', 't',    ' ',    ':', ':', '=',
                                 ' ', '[', '^', '\x0D', '\x0A', ']', '+'};
    EXPECT_EQ(parameters.grammar_gbnf, grammar);
    EXPECT_EQ(parameters.grammar_gbnf->size(), 15U);
    EXPECT_EQ(parameters.temperature, 0.0F);
    EXPECT_EQ(parameters.top_p, 1.0F);
    EXPECT_FALSE(parameters.think);
    EXPECT_EQ(parameters.repeat_penalty, 1.1F);
    EXPECT_FALSE(parameters.top_k);
    EXPECT_FALSE(parameters.presence_penalty);
    EXPECT_FALSE(parameters.penalty_last_n);
    EXPECT_FALSE(parameters.grammar_lazy);
    EXPECT_TRUE(parameters.grammar_trigger_patterns.empty());
    EXPECT_FALSE(parameters.restrict_han_to_cp932);
    EXPECT_FALSE(parameters.max_think_tokens);
    // One search question is short; the answer is bounded.
    EXPECT_EQ(parameters.max_new_tokens, 256U);
}

TEST_F(QueryTransformersTest,
       TheRewriteIsTheAnswersFirstLineWithoutQuotesOrTheQueryWhenNothingIsLeft) {
    struct Case {
        std::string answer;
        std::string searched;
    };
    // Quotes and spaces, the ideographic space included, are stripped from both ends in whatever
    // order they mix, but stay inside the text. In the fourth case the front loses the space, ', 「
    // and ", the back loses ", 」 and a space, and the inner 」' remains. When nothing is left, the
    // query is searched.
    const std::vector<Case> cases{
        {"「東京の人口は？」\n二行目の説明", "東京の人口は？"},
        {"  \"東京の人口は？\"  ", "東京の人口は？"},
        {"東京の人口は？\r\n二行目", "東京の人口は？"},
        {"\u3000'「\"東京」' の人口 」\"", "東京」' の人口"},
        {"\n", "質問"},
        {"\"\"''「」", "質問"},
        {"", "質問"},
        {" \t ", "質問"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.answer);
        // Each case has its own loops, because the answer is fixed when the model is added and all
        // cases use the same model key.
        ScriptedLlmLoops scripted;
        scripted.add(DEFAULT_MODEL, each.answer);
        EXPECT_EQ(RewriteQueryRewriter({LlmSource::Default{}}, scripted.resolver())
                      .rewrite("質問", ONE_QUESTION),
                  each.searched);
    }
    // Falling back because the answer was blank is not a failure, so it logs nothing.
    EXPECT_TRUE(warnings().empty());
}

TEST_F(QueryTransformersTest, AFailedRewriteWarnsWithTheErrorAndSearchesTheQuery) {
    loops.add(DEFAULT_MODEL, [](const llm::CompletionRequest&) -> Result<std::string> {
        return fail(EngineError::llm_recovery_required());
    });
    EXPECT_EQ(rewriter().rewrite("質問", ONE_QUESTION), "質問");
    EXPECT_EQ(warnings(), std::vector<std::string>{std::string(REWRITE_FAILED)});
    EXPECT_NE(warning_error().find("LLM recovery is required"), std::string::npos);
}

TEST_F(QueryTransformersTest, ANamedModelWithoutALoopFallsBackToTheQueryEvenWithOtherLoops) {
    ScriptedLlm& other = loops.add(DEFAULT_MODEL, "答え");
    ScriptedLlm& smaller = loops.add(AIModelType::LLMQwen3_1_7B, "答え");
    // Two other models have loops, one of them the default, yet neither may stand in for a model
    // that was named.
    const LlmSource missing{LlmSource::Model{AIModelType::LLMGptOss20b}};

    EXPECT_EQ(rewriter(missing).rewrite("質問", ONE_QUESTION), "質問");
    EXPECT_EQ(augmenter(missing).augment("質問"), std::vector<std::string>{"質問"});

    EXPECT_TRUE(other.prompts().empty());
    EXPECT_TRUE(smaller.prompts().empty());
    // The rewriter ran first, so its warning comes first.
    EXPECT_EQ(warnings(), (std::vector<std::string>{std::string(REWRITE_UNAVAILABLE),
                                                    std::string(HYDE_UNAVAILABLE)}));
}

TEST_F(QueryTransformersTest, WithoutLoopsBothTransformersSearchTheQuery) {
    EXPECT_EQ(rewriter().rewrite("質問", ONE_QUESTION), "質問");
    EXPECT_EQ(augmenter().augment("質問"), std::vector<std::string>{"質問"});
    EXPECT_EQ(warnings(), (std::vector<std::string>{std::string(REWRITE_UNAVAILABLE),
                                                    std::string(HYDE_UNAVAILABLE)}));
}

TEST_F(QueryTransformersTest, NoModelNamedTakesTheDefaultModelElseTheSmallestKind) {
    // The model expected to win is added second of three, so picking the first or the last one
    // added would fail.
    ScriptedLlm& larger = loops.add(AIModelType::Gemma4_E2B_IT, "大");
    ScriptedLlm& smallest = loops.add(AIModelType::LLMQwen3_5_4B, "小");
    ScriptedLlm& middle = loops.add(AIModelType::Gemma4_12B_IT, "中");

    EXPECT_EQ(rewriter().rewrite("質問", ONE_QUESTION), "小");
    EXPECT_EQ(augmenter().augment("質問"), (std::vector<std::string>{"質問", "小"}));
    // One prompt from the rewriter and one from the augmenter.
    EXPECT_EQ(smallest.prompts().size(), 2U);
    EXPECT_TRUE(larger.prompts().empty());
    EXPECT_TRUE(middle.prompts().empty());

    ScriptedLlm& preferred = loops.add(DEFAULT_MODEL, "既定");
    EXPECT_EQ(rewriter().rewrite("質問", ONE_QUESTION), "既定");
    EXPECT_EQ(augmenter().augment("質問"), (std::vector<std::string>{"質問", "既定"}));
    EXPECT_EQ(preferred.prompts().size(), 2U);

    // A named model is used even when the default model has a loop.
    EXPECT_EQ(
        rewriter({LlmSource::Model{AIModelType::Gemma4_12B_IT}}).rewrite("質問", ONE_QUESTION),
        "中");
    EXPECT_TRUE(warnings().empty());
}

TEST_F(QueryTransformersTest, HydeSearchesTheQueryAndTheAnswerAsWritten) {
    // The leading space and the trailing newline must survive: unlike the rewriter, the augmenter
    // does not trim the answer.
    ScriptedLlm& llm = loops.add(DEFAULT_MODEL, " 仮の回答です。\n");
    EXPECT_EQ(augmenter().augment("東京の人口は？"),
              (std::vector<std::string>{"東京の人口は？", " 仮の回答です。\n"}));

    const std::vector<llm::CompletionRequest> prompts = llm.prompts();
    ASSERT_EQ(prompts.size(), 1U);
    EXPECT_EQ(user_text(prompts[0]),
              "以下の質問に対して、簡潔な回答となる文章を作成してください。事実かどうかは問いま"
              "せん。\n\n質問: 東京の人口は？\n\n回答:");
    expect_plain_request(prompts[0]);
    // The inference side's defaults but for the bound on the answer's length.
    llm::LLMParameters expected;
    // Comparing the whole parameter set shows both that it was sent and that no other compared
    // field differs from a default-constructed one.
    expected.max_new_tokens = 512;
    EXPECT_EQ(prompts[0].parameter, expected);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(QueryTransformersTest, HydeKeepsAnEmptyAnswerAndSearchesTheQueryAloneOnAnError) {
    {
        // Separate loops, since the fixture's own get a failing model under the same key below. An
        // empty answer counts as a success here and is kept as a second search text, where the
        // rewriter would return to the query.
        ScriptedLlmLoops scripted;
        scripted.add(DEFAULT_MODEL, "");
        EXPECT_EQ(HydeQueryAugmenter({LlmSource::Default{}}, scripted.resolver()).augment("質問"),
                  (std::vector<std::string>{"質問", ""}));
    }
    loops.add(DEFAULT_MODEL, [](const llm::CompletionRequest&) -> Result<std::string> {
        return fail(EngineError::task_cancelled());
    });
    EXPECT_EQ(augmenter().augment("質問"), std::vector<std::string>{"質問"});
    // Exactly one warning: the empty answer above logged none, and a cancelled task is handled
    // like other errors.
    EXPECT_EQ(warnings(), std::vector<std::string>{std::string(HYDE_FAILED)});
    EXPECT_NE(warning_error().find("Task Cancelled"), std::string::npos);
}

}  // namespace
}  // namespace razuvod::engine
