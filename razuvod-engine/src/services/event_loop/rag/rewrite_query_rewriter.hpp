#pragma once

#include <span>
#include <string>
#include <string_view>

#include "rag/query_rewrite/query_rewriter.hpp"
#include "services/event_loop/rag/llm_sender_resolver.hpp"
#include "services/event_loop/rag/llm_source.hpp"

namespace razuvod::engine {

// Rewrites the latest question of a chat into a self-contained Japanese search question, with
// what it leaves to the previous user turn filled in. Never fails: without an earlier user
// turn it asks nothing, and without a model, when the model fails or its answer cleans to
// nothing, it searches the question as asked.
class RewriteQueryRewriter final : public rag::QueryRewriter {
  public:
    RewriteQueryRewriter(LlmSource llm_source, LlmSenderResolver resolve_llm_sender)
        : llm_source_(llm_source), resolve_llm_sender_(std::move(resolve_llm_sender)) {}

    const LlmSource& llm_source() const { return llm_source_; }

    // `history` oldest turn first; only its newest user turn goes to the model.
    Result<std::string> rewrite(std::string_view query,
                                std::span<const rag::HistoryTurn> history) override;

  private:
    LlmSource llm_source_;
    LlmSenderResolver resolve_llm_sender_;
};

}  // namespace razuvod::engine
