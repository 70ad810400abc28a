#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/rag/rag_event.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"
#include "runtime/mailbox.hpp"
#include "services/event_loop/rag/llm_sender_resolver.hpp"
#include "services/event_loop/rag/rag_searcher.hpp"

namespace razuvod::engine {

// The "RAG" loop's state: the corpus searcher in use, with the configuration it was built from,
// and the searchers of the other configurations ensured lately, so that a caller going through
// several source roots in turn does not rebuild each root's searcher every time. Only the loop
// task touches it.
class RagEventLoopState {
  public:
    // The most searchers kept, the one in use included: the roots of a chat's sources.
    static constexpr std::size_t KEPT_SEARCHERS = 8;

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
    struct Built {
        rag::RagConfig config;
        std::unique_ptr<RagSearcher> searcher;
    };

    RZ_LOOP_HANDLER_DECLARATIONS(RZ_RAG_REQUESTS, RagEvent)

    // The searcher of `config` with its query transformers and history setting, stores created.
    Result<std::unique_ptr<RagSearcher>> build_searcher(const rag::RagConfig& config) const;
    // The searcher in use, or NotInitialized ("RAG").
    Result<RagSearcher*> searcher(Location where = std::source_location::current());
    // The searcher in use, about to change its corpus: the others are dropped, since one of
    // them may be of the same corpus and would then answer from what it read before.
    Result<RagSearcher*> searcher_for_writing(Location where = std::source_location::current());

    Options options_;
    // Most recently ensured first; the front one is in use. Empty until the first Ensure and
    // after Reset.
    std::vector<Built> kept_;
};

}  // namespace razuvod::engine
