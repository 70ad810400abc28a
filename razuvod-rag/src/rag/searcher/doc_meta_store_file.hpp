#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::json {
struct ReadOptions;
}  // namespace razuvod::json

namespace razuvod::rag::searcher {

// "doc_meta.json" of a corpus folder: the chat source of each document,
// {"version":1,"docSourceIds":{"<document id>":3}}.
struct DocMetaStoreFile {
    // The version of this file's format.
    std::uint32_t version = 0;
    std::map<std::string, std::int64_t> doc_source_ids{};

    bool operator==(const DocMetaStoreFile&) const = default;

    // A document id given twice in "docSourceIds" keeps its later value (json::read_text
    // applies this).
    static const json::ReadOptions& read_options();
};

void write_json(json::Writer& writer, const DocMetaStoreFile& file);
json::ReadResult<DocMetaStoreFile> read_json(const json::Tree& value, json::As<DocMetaStoreFile>);
void write_debug(std::string& out, const DocMetaStoreFile& file);

}  // namespace razuvod::rag::searcher
