#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The record written beside an index file ("docs.faiss.json"): the table state the index was
// built from, the index file's length and its keyed checksum. The index is used only while
// write_gen and rows equal the table's and the file has that length and checksum.
// JSON: {"writeGen":7,"rows":5000,"bytes":1324311,"mac":"9f…"}.
struct IndexSidecar {
    std::int64_t write_gen = 0;
    std::int64_t rows = 0;
    std::uint64_t bytes = 0;
    // HMAC-SHA-256 in lower-case hex of the three fields above and the index file.
    std::string mac{};

    bool operator==(const IndexSidecar&) const = default;
};

void write_json(json::Writer& writer, const IndexSidecar& sidecar);
json::ReadResult<IndexSidecar> read_json(const json::Tree& value, json::As<IndexSidecar>);
void write_debug(std::string& out, const IndexSidecar& sidecar);

// The checksum of an index file of `sidecar`'s state under the installation's key: HMAC-SHA-256
// over the write generation, row count and length (each 8 bytes, little-endian) and the bytes.
std::string index_mac(std::span<const std::uint8_t> key, const IndexSidecar& sidecar,
                      std::string_view index_bytes);

// Whether `index_bytes` is the file `sidecar` describes under `key`; compared in constant time.
bool index_matches_sidecar(std::span<const std::uint8_t> key, const IndexSidecar& sidecar,
                           std::string_view index_bytes);

}  // namespace razuvod::rag
