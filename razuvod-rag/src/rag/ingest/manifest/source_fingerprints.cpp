/*
 * Groups document ids by source path, so that a file shared by several documents is fingerprinted
 * once, then joins each fingerprint with its ids or reports the path as unreadable.
 */
#include "rag/ingest/manifest/source_fingerprints.hpp"

#include <map>
#include <optional>
#include <utility>

#include "rag/types/document_references.hpp"
#include "runtime/ordered_parallel_map.hpp"

namespace razuvod::rag::ingest {

SourceFingerprints fingerprint_sources(const std::vector<Document>& documents) {
    std::map<std::string, std::vector<std::string>> ids_by_path;
    for (const Document& document : documents) {
        if (std::optional<std::string> path = doc_source_path(document)) {
            ids_by_path[std::move(*path)].push_back(document.id);
        }
    }
    std::vector<std::string> paths;
    paths.reserve(ids_by_path.size());
    for (const auto& [path, ids] : ids_by_path) {
        paths.push_back(path);
    }
    std::vector<Result<Entry>> entries =
        rt::ordered_parallel_map(paths, [](const std::string& path) { return fingerprint(path); });

    SourceFingerprints out;
    // Results are matched by position: paths was filled in the map's order and the parallel map
    // keeps that order, so ids_by_path must not gain or lose keys in between.
    auto entry = entries.begin();
    for (auto& [path, ids] : ids_by_path) {
        if (*entry) {
            (*entry)->doc_ids = std::move(ids);
            out.current.emplace(path, std::move(**entry));
        } else {
            out.unfingerprinted.insert(path);
        }
        ++entry;
    }
    return out;
}

}  // namespace razuvod::rag::ingest
