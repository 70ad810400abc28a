#pragma once

#include <filesystem>
#include <optional>

namespace razuvod::rag {

struct RagConfig;

// `path` when it is absolute, else `base` joined with it; nothing is normalised and nothing on
// disk is consulted.
std::filesystem::path resolve_config_relative(const std::filesystem::path& base,
                                              const std::filesystem::path& path);

// The item-metadata store that a corpus written before configurations named it uses, from
// where its configuration file lies and the stores it names; the first rule that applies wins:
//   1. a ".razuvod_rag/config.json": "item_meta.sqlite" in that folder;
//   2. with a full-text store: "item_meta.sqlite" beside its index folder, resolved against
//      the configuration file's folder;
//   3. with a persistent vector store at ".razuvod_rag/vectors" (resolved the same way):
//      "item_meta.sqlite" in that ".razuvod_rag".
// None when no rule applies.
std::optional<std::filesystem::path> infer_legacy_metadata_store_path(
    const std::filesystem::path& config_path, const RagConfig& config);

}  // namespace razuvod::rag
