#include "services/event_loop/rag/hyde_query_augmenter.hpp"

#include <fmt/format.h>

#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "services/event_loop/rag/log_target.hpp"
#include "services/event_loop/rag/query_transformer_request.hpp"

namespace razuvod::engine {
namespace {

// A hypothetical answer is short; an unbounded one would hold the search up.
constexpr std::uint32_t HYDE_MAX_ANSWER_TOKENS = 512;

}  // namespace

std::optional<LLMEventSender> HydeQueryAugmenter::get_llm_sender() const {
    return resolve_llm_sender_(llm_source_, QUERY_TRANSFORMER_DEFAULT_MODEL);
}

Result<std::vector<std::string>> HydeQueryAugmenter::augment(std::string_view query) {
    std::optional<LLMEventSender> llm = get_llm_sender();
    if (!llm) {
        RZ_WARN(RAG_QUERY_LOG_TARGET, "HyDE用LLMが利用できないため、元クエリのみで検索します");
        return std::vector<std::string>{std::string(query)};
    }
    // The inference side's defaults, but for the length bound.
    llm::LLMParameters parameters;
    parameters.max_new_tokens = HYDE_MAX_ANSWER_TOKENS;
    Result<std::string> answer =
        prompt(*llm, query_transformer_request(
                         fmt::format("以下の質問に対して、簡潔な回答となる文章を作成してください。"
                                     "事実かどうかは問いません。\n\n質問: {}\n\n回答:",
                                     query),
                         std::move(parameters)));
    if (!answer) {
        RZ_WARN(RAG_QUERY_LOG_TARGET, (log::Fields{{"error", answer.error()}}),
                "HyDEの仮想回答生成に失敗したため、元クエリのみで検索します");
        return std::vector<std::string>{std::string(query)};
    }
    // Kept as the model wrote it, even when empty.
    return std::vector<std::string>{std::string(query), std::move(*answer)};
}

}  // namespace razuvod::engine
