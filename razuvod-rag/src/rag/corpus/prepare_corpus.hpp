#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"

namespace razuvod::rag::corpus {

inline constexpr std::string_view CONFIG_FILE = "config.json";
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view ITEM_META_FILE = "item_meta.sqlite";
inline constexpr std::string_view FULL_TEXT_FOLDER = "fulltext";
inline constexpr std::string_view VECTOR_FOLDER = "vectors";
inline constexpr std::string_view VECTOR_TABLE = "docs";

// The length of the vectors `embedder` makes.
std::uint64_t embedding_dimension(const EmbedderConfig& embedder);

// Drops the query augmentation of a corpus due for a rebuild, which predates the setting's
// removal, with an INFO line naming `config_file`. Any other configuration stays as it is.
void migrate_legacy_query_augment(RagConfig& config, bool needs_reindex,
                                  const std::filesystem::path& config_file);

// Creates the corpus folder of `root` and its store folders, writes "manifest.json" as "{}"
// when it is missing, and writes and returns the corpus's configuration: `override`, else the
// previous "config.json" (the defaults, with a WARN, when it cannot be loaded), else the
// defaults, with the store settings of this corpus and of `persistent`. "version.json" gets the
// current versions unless the corpus was already due for a rebuild, so it stays due. A root
// that is not valid UTF-8 is refused with RagError::Config, a corpus or store folder that is not
// a real folder with an I/O error. The configuration returned has the model files of an ONNX
// embedder or reranker, named relative to the corpus folder in the file, joined onto it.
Result<RagConfig> prepare_corpus_layout_with_store(
    const std::filesystem::path& root, std::optional<RagConfig> override, bool persistent,
    Location where = std::source_location::current());

}  // namespace razuvod::rag::corpus
