#pragma once

#include <cstdint>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::rag::corpus {

// "version.json" of a corpus folder: {"schemaVersion":1,"ingestVersion":2}, or the array of
// the two values.
struct CorpusLayoutVersion {
    // The version of the corpus folder's layout.
    std::uint32_t schema_version = 0;
    // The version of the ingestion rules the corpus was built with.
    std::uint32_t ingest_version = 0;

    bool operator==(const CorpusLayoutVersion&) const = default;
};

void write_json(json::Writer& writer, const CorpusLayoutVersion& version);
json::ReadResult<CorpusLayoutVersion> read_json(const json::Tree& value,
                                                json::As<CorpusLayoutVersion>);
void write_debug(std::string& out, const CorpusLayoutVersion& version);

}  // namespace razuvod::rag::corpus
