/*
 * Keeps a small JSON record in the manifest's folder. Loading hides every failure behind an empty
 * store, while saving returns it.
 */
#include "rag/searcher/doc_meta_store.hpp"

#include <system_error>

#include "rag/corpus/json_file.hpp"

namespace razuvod::rag::searcher {

namespace fs = std::filesystem;

fs::path doc_meta_store_path(const fs::path& manifest_path) {
    const fs::path folder = manifest_path.parent_path();
    // The parent of a bare "rag_manifest.json" is empty, which gives "./doc_meta.json".
    return (folder.empty() ? fs::path(".") : folder) / DOC_META_FILE;
}

DocMetaStoreFile load_doc_meta_store(const fs::path& path) {
    Result<std::optional<DocMetaStoreFile>> read = corpus::read_json_file<DocMetaStoreFile>(path);
    // A failed read and a read without a record both fall through to the empty store.
    if (read && *read) {
        return std::move(**read);
    }
    // The field's own default is 0, so the version has to be set here.
    return DocMetaStoreFile{.version = 1};
}

Result<void> save_doc_meta_store(const fs::path& path, const DocMetaStoreFile& store,
                                 Location where) {
    // A folder that cannot be made fails the write below, which is returned.
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    RZ_TRY_AT(where, corpus::write_json_file(path, store));
    return {};
}

}  // namespace razuvod::rag::searcher
