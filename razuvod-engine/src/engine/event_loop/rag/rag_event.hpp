#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/types/document.hpp"
#include "rag/types/history_turn.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::engine {

using RagDocuments = std::vector<rag::Document>;
using RagHits = std::vector<rag::Hit>;
// A conversation, oldest turn first.
using RagHistory = std::vector<rag::HistoryTurn>;
// Source files as the documents' "source_path" metadata names them.
using RagSourcePaths = std::vector<std::string>;

}  // namespace razuvod::engine

// The requests of the "RAG" loop (see loop_requests.hpp for the columns), served one at a time
// on the corpus searcher last ensured. Every request but Ensure, Reset and Finish fails with
// NotInitialized ("RAG") while the loop has no searcher in use.
#define RZ_RAG_REQUESTS(X, loop)                                                           \
    /* Answers, and ends the loop after the answer. */                                     \
    X(loop, Finish, finish, void)                                                          \
    /* Puts in use the searcher kept for a configuration equal to `config`; otherwise      \
       builds one, which is put in use only once its stores are created. */                \
    X(loop, Ensure, ensure, void, (rag::RagConfig, config))                                \
    /* Drops every searcher kept and their configurations. */                              \
    X(loop, Reset, reset, void)                                                            \
    /* Adds one slice of a job's documents: files the slice does not bring are kept, and   \
       the vector index is left to UpdateIndex. */                                          \
    X(loop, Ingest, ingest, void, (RagDocuments, documents))                               \
    /* Removes from the corpus every recorded file that is not in `kept_paths`. */         \
    X(loop, PruneSources, prune_sources, void, (RagSourcePaths, kept_paths))               \
    /* Brings the vector index up to date; a job asks once, after its last slice and its   \
       prune, so the index is built once whatever the number of slices. */                  \
    X(loop, UpdateIndex, update_index, void)                                               \
    /* At most `top_k` hits for the query. */                                              \
    X(loop, Retrieve, retrieve, RagHits, (std::string, query), (std::size_t, top_k))       \
    /* As Retrieve, the query rewritten from the conversation or joined with it as the     \
       searcher's configuration says. */                                                   \
    X(loop, RetrieveWithHistory, retrieve_with_history, RagHits, (std::string, query),     \
      (RagHistory, history), (std::size_t, top_k))

namespace razuvod::engine {

struct RagEvent {
    static constexpr std::string_view SERVICE = "RAG";
    RZ_LOOP_REQUEST_TYPES(RZ_RAG_REQUESTS)
    Request request;
};

using RagEventSender = EventSender<RagEvent>;

// The requests on the caller's side: each queues its request, waiting for room, and waits for
// the answer without a time-out. They fail with NotAvailable ("RAG") once the loop has ended.
//
// The loop itself takes RAZUVOD_ENGINE while it serves a search (its query transformers look
// up an LLM loop there), so no caller may hold that lock while it waits for an answer: copy
// the sender out, release the lock, then call.
RZ_LOOP_CALLER_DECLARATIONS(RZ_RAG_REQUESTS, RagEventSender)

}  // namespace razuvod::engine
