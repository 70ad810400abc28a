#pragma once

#include <set>
#include <string>
#include <vector>

#include "rag/ingest/manifest/manifest.hpp"
#include "rag/types/document.hpp"

namespace razuvod::rag::ingest {

// The present state of the files the documents came from.
struct SourceFingerprints {
    // Each file's fingerprint with the ids of its documents in loading order.
    CurrentEntries current;
    // Files of documents whose metadata could not be read.
    std::set<std::string> unfingerprinted;
};

// Fingerprints every "source_path" of `documents` in parallel; documents without one take no
// part.
SourceFingerprints fingerprint_sources(const std::vector<Document>& documents);

}  // namespace razuvod::rag::ingest
