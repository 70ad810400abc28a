/*
 * Brings a corpus folder into a usable state before its stores are opened. The rebuild check comes
 * first, then the store folders and the manifest, then the configuration is chosen, pointed at
 * this corpus's own stores and saved. The outcome of the rebuild check steers two later steps:
 * whether an old query augmentation is dropped and whether the version file is stamped. An error
 * on the way returns at once and leaves the earlier steps done; running it again picks up from
 * there.
 */
#include "rag/corpus/prepare_corpus.hpp"

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "rag/config/config_bounds.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/json_file.hpp"
#include "rag/error/rag_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag::corpus {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CORPUS_LOG_TARGET = "razuvod_rag::corpus";

// The paths of one corpus, worked out once from its root. `folder` must stay the first member:
// members are initialized in declaration order, and the others are built from it.
struct CorpusPaths {
    fs::path folder;
    fs::path full_text;
    fs::path vectors;
    fs::path item_meta;
    fs::path manifest;
    fs::path config;
    fs::path version;

    explicit CorpusPaths(const fs::path& root)
        : folder(corpus_folder(root)),
          full_text(folder / FULL_TEXT_FOLDER),
          vectors(folder / VECTOR_FOLDER),
          item_meta(folder / ITEM_META_FILE),
          manifest(folder / MANIFEST_FILE),
          config(folder / CONFIG_FILE),
          version(folder / LAYOUT_VERSION_FILE) {}
};

RagConfig chosen_config(std::optional<RagConfig> override, bool needs_reindex,
                        const fs::path& config_file) {
    // An override wins outright: the saved file is not read, and the legacy migration below is not
    // applied to it.
    if (override) {
        return std::move(*override);
    }
    std::error_code code;
    if (!fs::exists(config_file, code)) {
        return RagConfig::defaults();
    }
    Result<RagConfig> loaded = RagConfig::load_from_path(config_file);
    RagConfig config;
    if (loaded) {
        config = std::move(*loaded);
    } else {
        // A file that fails to load does not stop the preparation. The caller saves the
        // configuration returned here, so the defaults then take that file's place.
        RZ_WARN(
            CORPUS_LOG_TARGET,
            (log::Fields{{"path", config_file.native()}, {"error", loaded.error().to_string()}}),
            "RAG config could not be loaded; falling back to defaults");
        config = RagConfig::defaults();
    }
    migrate_legacy_query_augment(config, needs_reindex, config_file);
    return config;
}

// The store settings of the corpus at `paths`; the root is valid UTF-8, so its paths are too.
void apply_store_settings(RagConfig& config, const CorpusPaths& paths, bool persistent) {
    LexicalMode lexical_mode = LexicalMode::SurfaceOnly;
    // The lexical mode is the one setting kept from an earlier full-text store; the paths are set
    // anew, so a corpus folder that was moved or copied does not point back at its old place.
    if (config.lexical_store) {
        lexical_mode = std::get<lexical_store::FullText>(*config.lexical_store).lexical_mode;
    }
    config.lexical_store = lexical_store::FullText{paths.full_text.native(), lexical_mode};
    config.metadata_store = metadata_store::Sqlite{paths.item_meta.native()};
    config.ingest_manifest_path = paths.manifest.native();
    const std::uint64_t dim = embedding_dimension(config.embedder);
    if (!persistent) {
        config.vector_store = vector_store::Memory{dim};
        return;
    }
    // The search policy survives only when the previous store was persistent too. After a run with
    // the memory store, the saved configuration holds no policy to carry over.
    std::optional<VectorSearchPolicyConfig> policy;
    if (const auto* previous = std::get_if<vector_store::Persistent>(&config.vector_store)) {
        policy = previous->vector_search_policy;
    }
    config.vector_store = vector_store::Persistent{.uri = paths.vectors.native(),
                                                   .table = std::string(VECTOR_TABLE),
                                                   .dim = static_cast<std::int32_t>(dim),
                                                   .vector_search_policy = policy};
}

}  // namespace

std::uint64_t embedding_dimension(const EmbedderConfig& embedder) {
    struct Dimension {
        std::uint64_t operator()(const embedder::Onnx& onnx) const { return onnx.dim; }
        std::uint64_t operator()(const embedder::BuiltInRuri30mStatV3&) const { return 256; }
        std::uint64_t operator()(const embedder::Mock& mock) const { return mock.dim; }
    };
    // The cast hands std::visit the variant beneath EmbedderConfig. Dimension has no catch-all
    // overload, so a new kind of embedder does not compile until its vector length is given here.
    return std::visit(Dimension{}, static_cast<const EmbedderConfig::variant&>(embedder));
}

void migrate_legacy_query_augment(RagConfig& config, bool needs_reindex,
                                  const fs::path& config_file) {
    // Works on the configuration in memory; the file named in the log line changes when
    // prepare_corpus_layout_with_store saves the result.
    if (!needs_reindex || !config.query_augment) {
        return;
    }
    RZ_INFO(CORPUS_LOG_TARGET, (log::Fields{{"path", config_file.native()}}),
            "dropping legacy queryAugment (HyDE) from a pre-1.4.0 corpus config");
    config.query_augment.reset();
}

Result<RagConfig> prepare_corpus_layout_with_store(const fs::path& root,
                                                   std::optional<RagConfig> override,
                                                   bool persistent, Location where) {
    // Store paths are texts: a repaired root would point the stores at another folder.
    if (!utf8::is_valid(root.native())) {
        return std::unexpected(
            to_error_stack(RagError::config("the corpus root is not valid UTF-8"), where));
    }
    const CorpusPaths paths(root);
    // Must run before the folders are created: a missing corpus folder means a new corpus with
    // nothing to rebuild, while an existing folder without a version file counts as due.
    const bool needs_reindex = RZ_TRY_AT(where, corpus_needs_reindex(root));
    RZ_TRY_AT(where, create_folders(paths.full_text));
    RZ_TRY_AT(where, require_real_folder(paths.full_text));
    if (persistent) {
        RZ_TRY_AT(where, create_folders(paths.vectors));
        RZ_TRY_AT(where, require_real_folder(paths.vectors));
    }
    std::error_code code;
    if (const fs::file_status manifest = fs::status(paths.manifest, code);
        code || !fs::exists(manifest)) {
        RZ_TRY_AT(where,
                  replace_with_pretty_json(paths.manifest, "{}", std::source_location::current()));
    }
    RagConfig config = chosen_config(std::move(override), needs_reindex, paths.config);
    apply_store_settings(config, paths, persistent);
    RZ_TRY_AT(where, write_json_file_if_changed(paths.config, config));
    // A corpus already due keeps its old version file, so an interrupted rebuild is still seen as
    // due next time. With stored versions 3 and 2 against the current 4 and 2, it stays due until
    // mark_corpus_layout_current runs.
    if (!needs_reindex) {
        RZ_TRY_AT(where, write_layout_version(paths.version));
    }
    // The file keeps its model paths relative to the corpus folder; the searcher loads them there.
    return with_model_files_in(std::move(config), paths.folder);
}

}  // namespace razuvod::rag::corpus
