#pragma once

#include <filesystem>

#include "error_stack/result.hpp"
#include "rag/searcher/doc_meta_store_file.hpp"

namespace razuvod::rag::searcher {

inline constexpr std::string_view DOC_META_FILE = "doc_meta.json";

// "doc_meta.json" beside the manifest at `manifest_path` ("." when it names no folder).
std::filesystem::path doc_meta_store_path(const std::filesystem::path& manifest_path);

// The store at `path`; an empty store of version 1 when the file is missing or cannot be read
// as the record, since hits then only lack their source ids.
DocMetaStoreFile load_doc_meta_store(const std::filesystem::path& path);

// Replaces the file at `path` with `store`, creating its folder; a failure of the write or of
// the rename that puts it in place is returned, and the previous file stays.
Result<void> save_doc_meta_store(const std::filesystem::path& path, const DocMetaStoreFile& store,
                                 Location where = std::source_location::current());

}  // namespace razuvod::rag::searcher
