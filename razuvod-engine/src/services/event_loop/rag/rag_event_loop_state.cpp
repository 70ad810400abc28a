/*
 * Serves the retrieval loop's requests from a short list of searchers ordered by their last
 * Ensure. Ensure brings a matching searcher to the front or builds one there, and the other corpus
 * requests work on that front entry. They fail with NotInitialized until an Ensure has succeeded,
 * and again after Reset. Requests that write first drop the other entries, while retrievals leave
 * the list alone.
 */
#include "services/event_loop/rag/rag_event_loop_state.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/event_loop/loop_requests_definitions.hpp"
#include "error/engine_error.hpp"
#include "rag/error/rag_error.hpp"
#include "services/event_loop/rag/hyde_query_augmenter.hpp"
#include "services/event_loop/rag/rewrite_query_rewriter.hpp"

namespace razuvod::engine {

bool RagEventLoopState::accept(RagEvent event, rt::MailboxReceiver<RagEvent>& /*receiver*/,
                               TaskAssignerCounter& counter) {
    // The decltype below is unevaluated, so the request is moved only once, in the call inside the
    // try. It gives the out-of-memory failure the same result type as the handler's answer.
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        using Answer = decltype(handle(std::move(request), loop));
        // A corpus, a question or a model can ask for more memory than there is: that request
        // fails, and the loop serves the next.
        try {
            return handle(std::move(request), loop);
        } catch (const std::bad_alloc&) {
            return Answer(fail(rag::RagError::out_of_memory("a request of the retrieval loop")));
        }
    });
}

Result<RagSearcher*> RagEventLoopState::searcher(Location where) {
    if (kept_.empty()) {
        return fail(EngineError::not_initialized("RAG"), where);
    }
    return kept_.front().searcher.get();
}

Result<RagSearcher*> RagEventLoopState::searcher_for_writing(Location where) {
    RagSearcher* in_use = RZ_TRY(searcher(where));
    // The list is not empty here, since searcher() would have failed, so begin() + 1 is valid even
    // with one entry. Erasing behind the front leaves its searcher in place and in_use valid: [A,
    // B, C] becomes [A].
    kept_.erase(kept_.begin() + 1, kept_.end());
    return in_use;
}

Result<std::unique_ptr<RagSearcher>> RagEventLoopState::build_searcher(
    const rag::RagConfig& config) const {
    std::unique_ptr<RagSearcher> built = RZ_TRY(options_.searcher_factory(config));
    if (config.query_augment) {
        const auto& hyde = std::get<rag::query_augment::Hyde>(*config.query_augment);
        built->with_augmenter(std::make_unique<HydeQueryAugmenter>(
            LlmSource::from_setting(hyde.model_type), options_.resolve_llm_sender));
    }
    if (config.conditional_rewrite) {
        built->with_rewriter(std::make_unique<RewriteQueryRewriter>(
            LlmSource::from_setting(config.conditional_rewrite->model_type),
            options_.resolve_llm_sender));
    }
    if (config.history_concat) {
        built->set_history_concat(*config.history_concat);
    }
    // Comes last, so a failure here destroys the new searcher before any caller can keep it.
    RZ_TRY(built->ensure_created());
    return built;
}

Result<void> RagEventLoopState::handle(RagEvent::Finish /*request*/, LoopRequestContext& loop) {
    // No other handler sets this, so a failed request does not end the loop.
    loop.end_loop = true;
    return {};
}

Result<void> RagEventLoopState::handle(RagEvent::Ensure request, LoopRequestContext& /*loop*/) {
    const auto kept = std::ranges::find(kept_, request.config, &Built::config);
    if (kept != kept_.end()) {
        // Moves the match to the front and keeps the order of the rest: ensuring C in [A, B, C]
        // gives [C, A, B]. Nothing is rebuilt, and ensure_created is not called again.
        std::rotate(kept_.begin(), kept, kept + 1);
        return {};
    }
    // The searcher in use stays until its successor's stores are there.
    std::unique_ptr<RagSearcher> built = RZ_TRY(build_searcher(request.config));
    // Runs only after a successful build, so a failed Ensure leaves the list as it was. With 8
    // entries the least recently ensured one goes first, and the insertion brings the count back
    // to 8.
    if (kept_.size() == KEPT_SEARCHERS) {
        kept_.pop_back();
    }
    kept_.insert(kept_.begin(), Built{std::move(request.config), std::move(built)});
    return {};
}

Result<void> RagEventLoopState::handle(RagEvent::Reset /*request*/, LoopRequestContext& /*loop*/) {
    // Drops the searcher in use as well, so even an unchanged configuration is built anew at the
    // next Ensure.
    kept_.clear();
    return {};
}

Result<void> RagEventLoopState::handle(RagEvent::Ingest request, LoopRequestContext& /*loop*/) {
    RagSearcher* in_use = RZ_TRY(searcher_for_writing());
    VecSource source(std::move(request.documents));
    // The document count is discarded; the caller learns only success or failure.
    RZ_TRY(in_use->ingest_source(source, rag::IngestScope::Partial));
    return {};
}

Result<void> RagEventLoopState::handle(RagEvent::PruneSources request,
                                       LoopRequestContext& /*loop*/) {
    RagSearcher* in_use = RZ_TRY(searcher_for_writing());
    RZ_TRY(in_use->prune_sources(request.kept_paths));
    return {};
}

Result<void> RagEventLoopState::handle(RagEvent::UpdateIndex /*request*/,
                                       LoopRequestContext& /*loop*/) {
    RagSearcher* in_use = RZ_TRY(searcher_for_writing());
    return in_use->update_index();
}

Result<RagHits> RagEventLoopState::handle(RagEvent::Retrieve request,
                                          LoopRequestContext& /*loop*/) {
    RagSearcher* in_use = RZ_TRY(searcher());
    return RZ_TRY(in_use->retrieve(request.query, request.top_k));
}

Result<RagHits> RagEventLoopState::handle(RagEvent::RetrieveWithHistory request,
                                          LoopRequestContext& /*loop*/) {
    RagSearcher* in_use = RZ_TRY(searcher());
    return RZ_TRY(in_use->retrieve_with_history(request.query, request.history, request.top_k));
}

}  // namespace razuvod::engine
