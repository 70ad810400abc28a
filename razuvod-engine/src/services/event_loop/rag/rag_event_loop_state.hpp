#pragma once

#include <memory>
#include <optional>

#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/rag/rag_event.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"
#include "runtime/mailbox.hpp"
#include "services/event_loop/rag/llm_sender_resolver.hpp"
#include "services/event_loop/rag/rag_searcher.hpp"

namespace razuvod::engine {

// The "RAG" loop's state: at most one corpus searcher, with the configuration it was built
// from. Only the loop task touches it.
class RagEventLoopState {
  public:
    struct Options {
        // Builds the searcher of an ensured configuration.
        RagSearcherFactory searcher_factory;
        // How the searcher's query transformers find their LLM loop.
        LlmSenderResolver resolve_llm_sender;
    };

    // Without a searcher until the first Ensure.
    explicit RagEventLoopState(Options options) : options_(std::move(options)) {}

    bool accept(RagEvent event, rt::MailboxReceiver<RagEvent>& receiver,
                TaskAssignerCounter& counter);
    Result<void> finish() { return {}; }

  private:
    struct Current {
        rag::RagConfig config;
        std::unique_ptr<RagSearcher> searcher;
    };

    RZ_LOOP_HANDLER_DECLARATIONS(RZ_RAG_REQUESTS, RagEvent)

    // The searcher of `config` with its query transformers and history setting, stores created.
    Result<std::unique_ptr<RagSearcher>> build_searcher(const rag::RagConfig& config) const;
    // The searcher in use, or NotInitialized ("RAG").
    Result<RagSearcher*> searcher(Location where = std::source_location::current());

    Options options_;
    std::optional<Current> current_;
};

}  // namespace razuvod::engine
