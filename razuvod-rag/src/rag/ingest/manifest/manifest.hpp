#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/json_form.hpp"

namespace razuvod::json {
struct ReadOptions;
}  // namespace razuvod::json

namespace razuvod::rag::ingest {

// What the ingestion saw of one file. JSON, in snake case: {"size":12,"mtime_ms":1700000000000,
// "doc_ids":["a"]}; "doc_ids" may be absent (also at the end of the array form), meaning none.
struct Entry {
    // The file size in bytes.
    std::uint64_t size = 0;
    // The modification time in milliseconds.
    std::int64_t mtime_ms = 0;
    // The ids of the documents made from the file.
    std::vector<std::string> doc_ids{};

    bool operator==(const Entry&) const = default;
};

// "manifest.json" of a corpus folder: {"files":{"<path>":{…}}}, one entry per ingested file.
struct Manifest {
    std::map<std::string, Entry> files{};

    bool operator==(const Manifest&) const = default;

    // A path given twice in "files" keeps its later entry (json::read_text applies this).
    static const json::ReadOptions& read_options();
};

void write_json(json::Writer& writer, const Entry& entry);
json::ReadResult<Entry> read_json(const json::Tree& value, json::As<Entry>);
void write_debug(std::string& out, const Entry& entry);

void write_json(json::Writer& writer, const Manifest& manifest);
json::ReadResult<Manifest> read_json(const json::Tree& value, json::As<Manifest>);
void write_debug(std::string& out, const Manifest& manifest);

}  // namespace razuvod::rag::ingest
