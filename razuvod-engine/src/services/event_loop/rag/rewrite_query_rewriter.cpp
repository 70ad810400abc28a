/*
 * Turns the latest chat question into a standalone search question by asking a language model,
 * using the newest earlier user turn as context. The steps run from cheap to costly: look for a
 * user turn, resolve a model sender, send the prompt, clean the answer. Each step that yields
 * nothing returns the question as it was asked, so a search can go on whatever the model does.
 */
#include "services/event_loop/rag/rewrite_query_rewriter.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "services/event_loop/rag/log_target.hpp"
#include "services/event_loop/rag/query_transformer_request.hpp"
#include "services/event_loop/rag/rewrite_answer.hpp"

namespace razuvod::engine {
namespace {

// One rule: one or more characters other than CR and LF, written as raw bytes.
constexpr std::string_view ONE_LINE_GRAMMAR = "root ::= [^\r\n]+";

// One search question; an unbounded answer would hold the search up.
constexpr std::uint32_t REWRITE_MAX_ANSWER_TOKENS = 256;

// Greedy, without thinking, held to one non-empty line by its grammar.
llm::CompletionRequest rewrite_request(std::string_view previous_user_turn,
                                       std::string_view query) {
    llm::LLMParameters parameters{
        .temperature = 0.0F,
        .top_p = 1.0F,
        .top_k = std::nullopt,
        .repeat_penalty = 1.1F,
        .presence_penalty = std::nullopt,
        .penalty_last_n = std::nullopt,
        .grammar_gbnf = std::string(ONE_LINE_GRAMMAR),
        .grammar_lazy = false,
        .grammar_trigger_patterns = {},
        .restrict_han_to_cp932 = false,
        .think = false,
        .max_think_tokens = std::nullopt,
        .max_new_tokens = REWRITE_MAX_ANSWER_TOKENS,
    };
    return query_transformer_request(
        fmt::format("以下の会話の続きとして、ユーザーの最新の質問を、単独で検索できる自己完結した"
                    "日本語の質問文に書き換えてください。会話の文脈から省略された主語・目的語を補っ"
                    "てください。書き換えた質問文だけを1行で出力してください。\n\n[直近の会話]\n"
                    "ユーザー: {}\n\n[最新の質問]\n{}",
                    previous_user_turn, query),
        std::move(parameters));
}

}  // namespace

Result<std::string> RewriteQueryRewriter::rewrite(std::string_view query,
                                                  std::span<const rag::HistoryTurn> history) {
    // The turns are oldest first, so the first user turn met in reverse is the newest: for user A,
    // assistant B, user C, assistant D this finds C. The reversed view is a temporary, but its
    // iterators point into the caller's turns and stay valid below.
    const auto previous = std::ranges::find(history | std::views::reverse, rag::HistoryRole::User,
                                            &rag::HistoryTurn::role);
    if (previous == std::ranges::rend(history)) {
        return std::string(query);
    }
    std::optional<LLMEventSender> llm =
        resolve_llm_sender_(llm_source_, QUERY_TRANSFORMER_DEFAULT_MODEL);
    if (!llm) {
        RZ_WARN(RAG_QUERY_LOG_TARGET,
                "クエリ書き換え用LLMが利用できないため、元クエリのみで検索します");
        return std::string(query);
    }
    Result<std::string> answer = prompt(*llm, rewrite_request(previous->text, query));
    if (!answer) {
        RZ_WARN(RAG_QUERY_LOG_TARGET, (log::Fields{{"error", answer.error()}}),
                "クエリ書き換えの生成に失敗したため、元クエリのみで検索します");
        return std::string(query);
    }
    // An answer of 「明日の天気は?」 loses its brackets here, while one holding only 「」 becomes empty and
    // falls back to the question as asked.
    std::string cleaned = clean_rewrite_answer(*answer);
    if (cleaned.empty()) {
        return std::string(query);
    }
    return cleaned;
}

}  // namespace razuvod::engine
