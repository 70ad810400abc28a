#pragma once

// LLM loops of several model kinds, each a FakeService that answers Prompt from a script and
// records the requests, reached through pick_llm_sender as the engine's loops are.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/testing/fake_service.hpp"
#include "services/event_loop/rag/llm_sender_resolver.hpp"

namespace razuvod::engine {

// The model the query transformers take first when none is named.
inline constexpr AIModelType DEFAULT_MODEL = AIModelType::Gemma4_E4B_IT;

using PromptScript = std::function<Result<std::string>(const llm::CompletionRequest&)>;

// One loop: answers every Prompt with `script`; any other request fails the test.
class ScriptedLlm {
  public:
    explicit ScriptedLlm(PromptScript script) : script_(std::move(script)) {}

    const LLMEventSender& sender() const { return service_.sender(); }

    std::vector<llm::CompletionRequest> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }

  private:
    void answer(LLMEvent event) {
        auto* prompt = std::get_if<LLMEvent::Prompt>(&event.request);
        if (prompt == nullptr) {
            ADD_FAILURE() << "unexpected LLM request";
            return;
        }
        {
            std::lock_guard lock(mutex_);
            prompts_.push_back(prompt->request);
        }
        static_cast<void>(prompt->reply.send(script_(prompt->request)));
    }

    PromptScript script_;
    mutable std::mutex mutex_;
    std::vector<llm::CompletionRequest> prompts_;
    testing::FakeService<LLMEvent> service_{[this](LLMEvent event) { answer(std::move(event)); }};
};

class ScriptedLlmLoops {
  public:
    ScriptedLlm& add(AIModelType kind, PromptScript script) {
        auto [entry, added] =
            loops_.insert_or_assign(kind, std::make_unique<ScriptedLlm>(std::move(script)));
        return *entry->second;
    }
    // A loop that answers every prompt with `answer`.
    ScriptedLlm& add(AIModelType kind, std::string answer) {
        return add(kind, [answer = std::move(answer)](const llm::CompletionRequest&) {
            return Result<std::string>(answer);
        });
    }

    std::optional<LLMEventSender> llm_event_sender(AIModelType kind) const {
        const auto found = loops_.find(kind);
        if (found == loops_.end()) {
            return std::nullopt;
        }
        return found->second->sender();
    }
    std::optional<LLMEventSender> first_llm_event_sender() const {
        if (loops_.empty()) {
            return std::nullopt;
        }
        return loops_.begin()->second->sender();
    }

    // The seam the transformers take; loops are added before the first look-up.
    LlmSenderResolver resolver() const {
        return [this](const LlmSource& source, AIModelType default_model) {
            return pick_llm_sender(*this, source, default_model);
        };
    }

  private:
    std::map<AIModelType, std::unique_ptr<ScriptedLlm>> loops_;
};

}  // namespace razuvod::engine
