#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rag/query_rewrite/query_augmenter.hpp"
#include "services/event_loop/rag/llm_sender_resolver.hpp"
#include "services/event_loop/rag/llm_source.hpp"

namespace razuvod::engine {

// HyDE: searches with the question and a short hypothetical answer an LLM writes for it. Never
// fails: without a model, or when the model fails, it warns and searches the question alone.
class HydeQueryAugmenter final : public rag::QueryAugmenter {
  public:
    HydeQueryAugmenter(LlmSource llm_source, LlmSenderResolver resolve_llm_sender)
        : llm_source_(llm_source), resolve_llm_sender_(std::move(resolve_llm_sender)) {}

    const LlmSource& llm_source() const { return llm_source_; }

    std::optional<LLMEventSender> get_llm_sender() const;

    // [query, answer], or [query].
    Result<std::vector<std::string>> augment(std::string_view query) override;

  private:
    LlmSource llm_source_;
    LlmSenderResolver resolve_llm_sender_;
};

}  // namespace razuvod::engine
