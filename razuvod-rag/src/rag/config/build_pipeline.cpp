/*
 * Turns a corpus configuration into a ready retriever. RagConfig::build makes the embedder and the
 * reranker, checks that a hybrid corpus has a lexical store, and picks the vector store;
 * assemble() then adds metadata, snippets and, for hybrid mode, the full-text store. Parts are
 * handed on by moving unique pointers, so whatever was made before a failing step is released on
 * return. The configuration is consumed along the way: some of its strings and its chunker
 * settings are moved out.
 */
#include "rag/config/rag_config.hpp"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "error_stack/overloaded.hpp"
#include "rag/built_in/built_in_models.hpp"
#include "rag/embedding/mock_embedder.hpp"
#include "rag/embedding/onnx_embedder.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/lexical/full_text_store.hpp"
#include "rag/metadata/sqlite_item_metadata_store.hpp"
#include "rag/pipeline/hybrid_rag_pipeline.hpp"
#include "rag/pipeline/rag_pipeline.hpp"
#include "rag/pipeline/rag_retriever.hpp"
#include "rag/reranker/mock_reranker.hpp"
#include "rag/reranker/onnx_reranker.hpp"
#include "rag/snippet/simple_highlighter.hpp"
#include "rag/store/memory_store.hpp"
#include "rag/store/persistent_vector_store.hpp"
#include "rag/store/vector_search_policy.hpp"

namespace razuvod::rag {
namespace {

// Gathers the separately configured numbers into one settings value for both the embedder and the
// reranker. The three ids are adjacent parameters of one type, so a swapped pair would compile
// without complaint.
OnnxModelSettings settings_of(std::uint64_t max_len, std::int64_t pad, std::int64_t bos,
                              std::int64_t eos, std::uint64_t dim, std::uint64_t batch) {
    return OnnxModelSettings{.max_len = static_cast<std::size_t>(max_len),
                             .pad_id = pad,
                             .bos_id = bos,
                             .eos_id = eos,
                             .dim = static_cast<std::size_t>(dim),
                             .batch = static_cast<std::size_t>(batch)};
}

Result<std::unique_ptr<Embedder>> make_embedder(const EmbedderConfig& config) {
    // std::visit needs the same return type from every branch, hence the explicit result type on
    // each lambda. A new embedder kind fails to compile until it gets a branch here.
    return std::visit(
        Overloaded{
            [](const embedder::Onnx& onnx) -> Result<std::unique_ptr<Embedder>> {
                auto made =
                    RZ_TRY(OnnxEmbedder::create(onnx.onnx_path, onnx.sp_model_path,
                                                settings_of(onnx.max_len, onnx.pad_id, onnx.bos_id,
                                                            onnx.eos_id, onnx.dim, onnx.batch)));
                return std::make_unique<OnnxEmbedder>(std::move(made));
            },
            [](const embedder::BuiltInRuri30mStatV3&) -> Result<std::unique_ptr<Embedder>> {
                auto made = RZ_TRY(built_in_embedder());
                return std::make_unique<OnnxEmbedder>(std::move(made));
            },
            [](const embedder::Mock& mock) -> Result<std::unique_ptr<Embedder>> {
                // A vocabulary of 0 is raised to 1, so the mock embedder is never given an empty
                // one; other values pass through unchanged.
                const auto vocab = static_cast<std::size_t>(mock.vocab == 0 ? 1 : mock.vocab);
                return std::make_unique<MockEmbedder>(static_cast<std::size_t>(mock.dim), vocab);
            },
        },
        static_cast<const EmbedderConfig::variant&>(config));
}

Result<std::unique_ptr<Reranker>> make_reranker(const std::optional<RerankerConfig>& config) {
    // No reranker configured and an explicit None lead to the same MockReranker, so the pipelines
    // always receive a reranker and need no null case.
    if (!config) {
        return std::make_unique<MockReranker>();
    }
    return std::visit(
        Overloaded{
            [](const reranker::None&) -> Result<std::unique_ptr<Reranker>> {
                return std::make_unique<MockReranker>();
            },
            [](const reranker::Onnx& onnx) -> Result<std::unique_ptr<Reranker>> {
                // An unset model_seq stays nullopt rather than becoming 0, so OnnxReranker::create
                // can tell "not configured" from a number.
                const auto model_seq =
                    onnx.model_seq ? std::optional<std::size_t>(*onnx.model_seq) : std::nullopt;
                auto made = RZ_TRY(OnnxReranker::create(
                    onnx.onnx_path, onnx.sp_model_path,
                    settings_of(onnx.max_len, static_cast<std::int64_t>(onnx.pad_id),
                                static_cast<std::int64_t>(onnx.bos_id),
                                static_cast<std::int64_t>(onnx.eos_id), onnx.dim, onnx.batch),
                    model_seq));
                // Not an argument of create(), so it has to be set on the finished reranker before
                // that is moved to the heap.
                made.set_use_sigmoid(onnx.use_sigmoid);
                return std::make_unique<OnnxReranker>(std::move(made));
            },
            [](const reranker::BuiltInJapaneseXSmallV2Stat&) -> Result<std::unique_ptr<Reranker>> {
                auto made = RZ_TRY(built_in_reranker());
                // The built-in reranker has no setting for this in the configuration; the logistic
                // function is fixed as off here.
                made.set_use_sigmoid(false);
                return std::make_unique<OnnxReranker>(std::move(made));
            },
        },
        static_cast<const RerankerConfig::variant&>(*config));
}

// A dictionary that cannot be loaded fails with RagError::MorphologicalAnalyzer, "tokenizer".
Result<std::unique_ptr<SnippetGenerator>> make_snippets() {
    auto made = RZ_TRY(SimpleHighlighter::create());
    return std::make_unique<SimpleHighlighter>(*made);
}

// The parts every pipeline shares, made in build order.
struct CommonParts {
    std::unique_ptr<Embedder> embedder;
    std::unique_ptr<Reranker> reranker;
};

// Compiled once per vector store type, since the pipeline classes take the store as a template
// parameter. `config` is a reference to build()'s own copy, and its chunker is moved out, so it
// must not be used for a second pipeline.
template <class VectorStore>
Result<std::unique_ptr<RagRetriever>> assemble(RagConfig& config, CommonParts common,
                                               std::unique_ptr<VectorStore> vectors) {
    // Requires the Sqlite alternative: std::get throws std::bad_variant_access for any other.
    SqliteItemMetadataStore metadata(std::get<metadata_store::Sqlite>(config.metadata_store).path);
    const auto ingest_batch =
        config.ingest_batch ? std::optional<std::size_t>(*config.ingest_batch) : std::nullopt;
    // Returns before lexical_store is touched, so a vector-only corpus may leave it unset, and a
    // configured one is ignored along with the MMR and RRF settings.
    if (config.mode == RagMode::VectorOnly) {
        auto snippets = RZ_TRY(make_snippets());
        using Pipeline = RagPipeline<VectorStore>;
        return std::make_unique<Pipeline>(typename Pipeline::Parts{
            .vectors = std::move(vectors),
            .metadata = std::move(metadata),
            .embedder = std::move(common.embedder),
            .reranker = std::move(common.reranker),
            .snippets = std::move(snippets),
            .chunker = std::move(config.chunker),
            .ingest_batch = ingest_batch,
            .ingest_streaming = config.ingest_streaming,
        });
    }
    // Dereferenced without a test: build() has already refused a hybrid configuration that lacks
    // it. The reference stays valid to the end because only the chunker is moved out of `config`
    // below.
    const auto& full_text = std::get<lexical_store::FullText>(*config.lexical_store);
    auto lexical = std::make_unique<FullTextStore>(full_text.index_dir);
    auto snippets = RZ_TRY(make_snippets());
    using Pipeline = HybridRagPipeline<VectorStore, FullTextStore>;
    return std::make_unique<Pipeline>(typename Pipeline::Parts{
        .vectors = std::move(vectors),
        .lexical = std::move(lexical),
        .metadata = std::move(metadata),
        .embedder = std::move(common.embedder),
        .reranker = std::move(common.reranker),
        .snippets = std::move(snippets),
        .chunker = std::move(config.chunker),
        .ingest_batch = ingest_batch,
        .ingest_streaming = config.ingest_streaming,
        .mmr_lambda = config.mmr_lambda,
        .mmr_candidate_multiplier =
            config.mmr_candidate_multiplier
                ? std::optional<std::size_t>(*config.mmr_candidate_multiplier)
                : std::nullopt,
        .rrf_k = static_cast<std::size_t>(config.rrf_k.value_or(Pipeline::DEFAULT_RRF_K)),
        .lexical_mode = full_text.lexical_mode,
    });
}

}  // namespace

// Taken by value so that its members can be moved into the parts without changing the caller's
// configuration.
Result<std::unique_ptr<RagRetriever>> RagConfig::build(RagConfig config,
                                                       std::filesystem::path index_key_file) {
    // One statement each, so a failed reranker releases the embedder made before it.
    CommonParts common;
    common.embedder = RZ_TRY(make_embedder(config.embedder));
    common.reranker = RZ_TRY(make_reranker(config.reranker));
    // Must come before assemble(), which relies on it. As the models are made first, a model that
    // fails to load is reported ahead of this error.
    if (config.mode == RagMode::Hybrid && !config.lexical_store) {
        return fail(RagError::config("Hybrid mode requires lexical_store configuration"));
    }
    // The memory store needs only its dimension; index_key_file is not used on this path.
    if (const auto* memory = std::get_if<vector_store::Memory>(&config.vector_store)) {
        return assemble(config, std::move(common),
                        std::make_unique<MemoryStore>(static_cast<std::size_t>(memory->dim)));
    }
    // A non-const reference, so the location and table name can be moved out below; assemble()
    // does not read vector_store afterwards.
    auto& persistent = std::get<vector_store::Persistent>(config.vector_store);
    // Without a configured policy the search is Auto with the default chunk threshold; a
    // configured policy is taken whole, not merged with that default.
    const VectorSearchPolicy policy = persistent.vector_search_policy.value_or(
        search_policy::Auto{.exact_below_chunks = DEFAULT_EXACT_BELOW_CHUNKS});
    return assemble(config, std::move(common),
                    std::make_unique<PersistentVectorStore>(
                        std::move(persistent.uri), std::move(persistent.table), persistent.dim,
                        policy, std::move(index_key_file)));
}

}  // namespace razuvod::rag
