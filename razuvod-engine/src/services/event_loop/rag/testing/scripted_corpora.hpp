/*
 * Stands in for the retrieval back end of a loop under test and lets the test read back what the
 * loop did. A test scripts answers and failures, hands the factory to the loop, then reads the
 * records. Each built searcher wraps the real corpus searcher, whose pipeline is replaced by a
 * table lookup, so query handling above the pipeline is the library's own. The script, the records
 * and the mutex guarding them live in one shared state, which the factory, the searchers and their
 * pipelines all hold.
 */
#pragma once

// For tests: a searcher factory for the "RAG" loop whose searchers are the retrieval library's
// corpus searcher over scripted pipelines. Queries reach a pipeline that answers from a table;
// ingestion and pruning are recorded, not performed. Everything the loop asks is recorded in
// order, each entry with the number of the searcher that served it (0 for the first built).

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/engine_error.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/pipeline/rag_retriever.hpp"
#include "rag/searcher/rag_corpus_searcher.hpp"
#include "services/event_loop/rag/corpus_rag_searcher.hpp"
#include "services/event_loop/rag/rag_searcher.hpp"

namespace razuvod::engine::testing {

class ScriptedCorpora {
  public:
    // One entry per successful build, at the index that is the searcher's number. The flags start
    // out false and are set when the loop attaches the part to that searcher.
    struct Built {
        rag::RagConfig config;
        bool augmenter = false;
        bool rewriter = false;
        std::optional<rag::HistoryConcatConfig> history_concat{};
    };
    // Recorded by the pipeline, so `query` and `top_k` are what the library's searcher passed
    // down, which need not be what the loop asked for.
    struct Searched {
        std::size_t searcher = 0;
        std::string query;
        std::size_t top_k = 0;
        bool operator==(const Searched&) const = default;
    };
    struct Ingested {
        std::size_t searcher = 0;
        rag::IngestScope scope = rag::IngestScope::Complete;
        std::vector<std::string> doc_ids;
        bool operator==(const Ingested&) const = default;
    };
    struct Pruned {
        std::size_t searcher = 0;
        std::vector<std::string> kept_paths;
        bool operator==(const Pruned&) const = default;
    };

    // `answers`: the hits of each query a pipeline is asked; other queries find nothing.
    explicit ScriptedCorpora(std::map<std::string, std::vector<rag::Hit>> answers = {})
        : state_(std::make_shared<State>()) {
        state_->answers = std::move(answers);
    }

    // A build for a configuration equal to `config` fails; its searcher is never made.
    void fail_build_for(rag::RagConfig config) {
        // Read when the factory runs, so it affects builds made after this call and leaves
        // existing searchers alone.
        std::lock_guard lock(state_->mutex);
        state_->failing_builds.push_back(std::move(config));
    }
    // The stores of a searcher built for a configuration equal to `config` cannot be created.
    void fail_ensure_for(rag::RagConfig config) {
        std::lock_guard lock(state_->mutex);
        state_->failing_ensures.push_back(std::move(config));
    }

    // A pipeline's search for `query` throws std::bad_alloc, as an allocation too large for
    // memory would.
    void exhaust_memory_on(std::string query) {
        std::lock_guard lock(state_->mutex);
        state_->exhausting_queries.push_back(std::move(query));
    }

    // Shares this object's script and records; may outlive it.
    RagSearcherFactory factory() const {
        // The capture copies the shared pointer, not `this`, which is what lets the factory and
        // its searchers outlive this object.
        return [state =
                    state_](const rag::RagConfig& config) -> Result<std::unique_ptr<RagSearcher>> {
            // Held for the whole build, so that the number taken below is still the index of the
            // entry pushed after it. The mutex is not recursive: the constructors of Pipeline and
            // Searcher must not lock it.
            std::lock_guard lock(state->mutex);
            // A failed build leaves no entry and uses up no number: if A builds, B fails and C
            // builds, A is 0 and C is 1.
            if (std::ranges::find(state->failing_builds, config) != state->failing_builds.end()) {
                return fail(EngineError::invalid_parameter("scripted build failure"));
            }
            const std::size_t number = state->builds.size();
            state->builds.push_back(Built{.config = config});
            // Fixed at build time: a later fail_ensure_for does not reach a searcher that already
            // exists.
            const bool ensure_fails =
                std::ranges::find(state->failing_ensures, config) != state->failing_ensures.end();
            return std::make_unique<Searcher>(
                state, number,
                rag::RagCorpusSearcher(config,
                                       std::make_unique<Pipeline>(state, number, ensure_fails)));
        };
    }

    std::vector<Built> builds() const { return read(&State::builds); }
    std::vector<Searched> searched() const { return read(&State::searched); }
    std::vector<Ingested> ingested() const { return read(&State::ingested); }
    std::vector<Pruned> pruned() const { return read(&State::pruned); }
    // The searcher of each index update, in order.
    std::vector<std::size_t> index_updates() const { return read(&State::index_updates); }

  private:
    // The mutex guards all the other fields. After construction, code touches them only while
    // holding it.
    struct State {
        std::mutex mutex;
        std::map<std::string, std::vector<rag::Hit>> answers;
        std::vector<rag::RagConfig> failing_builds;
        std::vector<rag::RagConfig> failing_ensures;
        std::vector<std::string> exhausting_queries;
        std::vector<Built> builds;
        std::vector<Searched> searched;
        std::vector<Ingested> ingested;
        std::vector<Pruned> pruned;
        std::vector<std::size_t> index_updates;
    };

    class Pipeline final : public rag::RagRetriever {
      public:
        Pipeline(std::shared_ptr<State> state, std::size_t number, bool ensure_fails)
            : state_(std::move(state)), number_(number), ensure_fails_(ensure_fails) {}

        // Needs no lock, since the outcome was settled when the pipeline was built.
        Result<void> ensure_created() override {
            if (ensure_fails_) {
                return fail(EngineError::invalid_parameter("scripted store failure"));
            }
            return {};
        }
        Result<void> ingest(std::vector<rag::Document> /*documents*/) override { return {}; }
        Result<void> ingest_slice(std::vector<rag::Document> /*documents*/) override { return {}; }
        Result<void> update_index() override { return {}; }
        Result<std::vector<rag::Hit>> retrieve(std::string_view query, std::size_t k) override {
            std::lock_guard lock(state_->mutex);
            // Recorded before the throw below, so a query that exhausts memory still shows up
            // among the searches. The lock guard releases the mutex as the exception leaves.
            state_->searched.push_back({number_, std::string(query), k});
            if (std::ranges::find(state_->exhausting_queries, query) !=
                state_->exhausting_queries.end()) {
                throw std::bad_alloc();
            }
            // An unknown query is a success with no hits, not an error. `k` is recorded but does
            // not cut the answer: a query scripted with five hits returns five even for a `k` of
            // 3.
            const auto found = state_->answers.find(std::string(query));
            return found == state_->answers.end() ? std::vector<rag::Hit>{} : found->second;
        }
        Result<void> delete_by_doc_ids(std::span<const std::string> /*doc_ids*/) override {
            return {};
        }
        // Empty to match ingestion, which stores nothing.
        Result<rag::DocIdSet> list_doc_ids() override { return rag::DocIdSet{}; }

      private:
        std::shared_ptr<State> state_;
        std::size_t number_;
        bool ensure_fails_;
    };

    // The library's searcher for everything but ingestion, pruning and index updates, which are
    // recorded.
    class Searcher final : public RagSearcher {
      public:
        Searcher(std::shared_ptr<State> state, std::size_t number, rag::RagCorpusSearcher searcher)
            : state_(std::move(state)), number_(number), searcher_(std::move(searcher)) {}

        void with_augmenter(std::unique_ptr<rag::QueryAugmenter> augmenter) override {
            // The record is made first, and its lock is released before the call is passed on to
            // the library's searcher.
            change_built([](Built& built) { built.augmenter = true; });
            searcher_.with_augmenter(std::move(augmenter));
        }
        void with_rewriter(std::unique_ptr<rag::QueryRewriter> rewriter) override {
            change_built([](Built& built) { built.rewriter = true; });
            searcher_.with_rewriter(std::move(rewriter));
        }
        void set_history_concat(rag::HistoryConcatConfig history_concat) override {
            // Copies the setting into the record before the next line moves from it; in the other
            // order the record would hold a moved-from value.
            change_built([&](Built& built) { built.history_concat = history_concat; });
            searcher_.set_history_concat(std::move(history_concat));
        }
        Result<void> ensure_created() override { return searcher_.ensure_created(); }
        // Takes no lock and makes no record itself: the pipeline does both when the query reaches
        // it. Locking here too would deadlock once the pipeline locked the same mutex on this
        // thread.
        Result<std::vector<rag::Hit>> retrieve(std::string_view query, std::size_t top_k) override {
            return searcher_.retrieve(query, top_k);
        }
        Result<std::vector<rag::Hit>> retrieve_with_history(
            std::string_view query, std::span<const rag::HistoryTurn> history,
            std::size_t top_k) override {
            return searcher_.retrieve_with_history(query, history, top_k);
        }
        Result<std::size_t> ingest_source(VecSource& source, rag::IngestScope scope) override {
            std::vector<rag::Document> documents = *source.load_documents();
            // The ids keep the order in which the source gave its documents, which matters to
            // tests that compare whole entries.
            Ingested entry{.searcher = number_, .scope = scope, .doc_ids = {}};
            for (const rag::Document& document : documents) {
                entry.doc_ids.push_back(document.id);
            }
            // Locked only once the documents are loaded, so the source's own code does not run
            // under the mutex.
            std::lock_guard lock(state_->mutex);
            state_->ingested.push_back(std::move(entry));
            // Reports all the loaded documents as ingested, although none is stored.
            return documents.size();
        }
        Result<std::size_t> prune_sources(std::span<const std::string> kept_paths) override {
            std::lock_guard lock(state_->mutex);
            state_->pruned.push_back(
                {number_, std::vector<std::string>(kept_paths.begin(), kept_paths.end())});
            // Nothing is stored, so nothing is ever removed.
            return 0;
        }
        Result<void> update_index() override {
            std::lock_guard lock(state_->mutex);
            state_->index_updates.push_back(number_);
            return {};
        }

      private:
        template <class Change>
        void change_built(Change&& change) {
            // `builds` only grows, so the number stays a valid index. The entry must be changed
            // under the lock, because another build may reallocate the vector and move it.
            std::lock_guard lock(state_->mutex);
            change(state_->builds.at(number_));
        }

        std::shared_ptr<State> state_;
        std::size_t number_;
        CorpusRagSearcher searcher_;
    };

    // Returns a copy made while the lock is still held, so a test can inspect it while the loop
    // goes on recording. The state is reached through a pointer, which is why a const method can
    // lock its mutex.
    template <class Entries>
    Entries read(Entries State::*entries) const {
        std::lock_guard lock(state_->mutex);
        return (*state_).*entries;
    }

    std::shared_ptr<State> state_;
};

}  // namespace razuvod::engine::testing
