#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"
#include "rag/chunker/chunker_config.hpp"
#include "rag/config/conditional_rewrite_config.hpp"
#include "rag/config/embedder_config.hpp"
#include "rag/config/lexical_store_config.hpp"
#include "rag/config/meeting_graph_config.hpp"
#include "rag/config/metadata_store_config.hpp"
#include "rag/config/query_augment_config.hpp"
#include "rag/config/rag_mode.hpp"
#include "rag/config/reranker_config.hpp"
#include "rag/config/vector_store_config.hpp"
#include "rag/context_expansion/context_expansion_config.hpp"
#include "rag/types/history_concat_config.hpp"

namespace razuvod::rag {

class RagRetriever;

// The complete configuration of one retrieval corpus, stored as its ".razuvod_rag/config.json"
// and handed to the front-end in the same JSON form, compact. A plain value, copied whole; two
// configurations are equal when every field is.
//
// JSON: one object with the camel-case keys in field order; an absent optional value is null,
// except that "queryAugment", "contextExpansion", "conditionalRewrite", "meetingGraph" and
// "historyConcat" are left out. Reading skips unknown keys, refuses a repeated key and a missing
// required one, gives an absent "metadataStore" the default store (a null one is a type error),
// and also accepts the array of the values in field order, of which the last four may be left
// off. A member initialiser is what a missing optional key reads as; defaults() is the
// configuration of a new corpus.
struct RagConfig {
    RagMode mode = RagMode::Hybrid;
    EmbedderConfig embedder{};
    VectorStoreConfig vector_store{};
    // Used in hybrid mode only.
    std::optional<LexicalStoreConfig> lexical_store{};
    MetadataStoreConfig metadata_store = default_metadata_store();
    // None: no reranking.
    std::optional<RerankerConfig> reranker{};
    // None: no query augmentation.
    std::optional<QueryAugmentConfig> query_augment{};
    ChunkerConfig chunker{};
    // The number of hits for callers that give none.
    std::uint64_t top_k = 0;
    // The constant k of reciprocal-rank fusion; none means 60.
    std::optional<std::uint64_t> rrf_k{};
    // The diversity weight of maximal-marginal-relevance selection; none turns it off.
    std::optional<float> mmr_lambda{};
    // How many times top_k candidates enter the diversity selection; none means 3.
    std::optional<std::uint64_t> mmr_candidate_multiplier{};
    // The embedding batch size during ingest; none means the embedder's, else 64.
    std::optional<std::uint64_t> ingest_batch{};
    // Each batch goes into the stores right after its embedding.
    bool ingest_streaming = false;
    // Files whose size and modification time are those already ingested are skipped.
    bool ingest_skip_existing = false;
    std::optional<std::string> ingest_manifest_path{};
    // None: hits stay as they are found.
    std::optional<ContextExpansionConfig> context_expansion{};
    // None: every search uses the question as asked.
    std::optional<ConditionalRewriteConfig> conditional_rewrite{};
    // None: no meeting-graph nodes are added to hits.
    std::optional<MeetingGraphConfig> meeting_graph{};
    // None: the question is searched without the conversation.
    std::optional<HistoryConcatConfig> history_concat{};

    bool operator==(const RagConfig&) const = default;

    // The configuration of a new corpus: hybrid search with the built-in models, an in-memory
    // vector store of dimension 256 and the stores under "./rag_index".
    static RagConfig defaults();

    // Reads the configuration file at `path`. A file without "metadataStore" gets the store that
    // infer_legacy_metadata_store_path finds, or fails with RagError::Config when it finds none;
    // nothing else is changed, relative paths stay relative. The file's and the reader's errors
    // are returned as they are.
    static Result<RagConfig> load_from_path(const std::filesystem::path& path);

    // The working pipeline of the corpus `config` describes: its embedder and reranker (a
    // pass-through one when none is configured), its stores described but not opened, and the
    // snippet generator, assembled as the vector-only or the hybrid pipeline. Paths reach the
    // model loaders and the stores as configured. A failing step returns its error unchanged
    // and releases what was made; a hybrid corpus without a full-text store fails with
    // RagError::Config. `index_key_file` is the installation key a persistent vector store
    // checks its index with. Defined in build_pipeline.cpp.
    static Result<std::unique_ptr<RagRetriever>> build(RagConfig config,
                                                       std::filesystem::path index_key_file);

    // Registers `razuvod_rag::config::RagConfig`.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const RagConfig& config);
json::ReadResult<RagConfig> read_json(const json::Tree& value, json::As<RagConfig>);
void write_debug(std::string& out, const RagConfig& config);

}  // namespace razuvod::rag
