#pragma once

#include <cstdint>
#include <string>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"

namespace razuvod::rag {

// How a text is cut into chunks. JSON: "FixedSize", "Sentence".
enum class ChunkerStrategy : std::uint8_t {
    // By character count, with overlap.
    FixedSize,
    // At punctuation and line breaks, so that sentences stay whole; the default.
    Sentence,
};

void write_json(json::Writer& writer, ChunkerStrategy strategy);
json::ReadResult<ChunkerStrategy> read_json(const json::Tree& value, json::As<ChunkerStrategy>);
void write_debug(std::string& out, ChunkerStrategy strategy);
// Registers `razuvod_rag::chunker::ChunkerStrategy`, a string enumeration.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<ChunkerStrategy>);

// How documents are cut into chunks at ingestion; character counts are Unicode code points.
// Reading keeps any values; the chunker refuses unusable ones through validate() before it cuts.
// JSON: {"max_chars":512,"overlap":64,"strategy":"Sentence"}, "strategy" defaulted.
struct ChunkerConfig {
    std::uint64_t max_chars = 0;
    // Characters that consecutive chunks share.
    std::uint64_t overlap = 0;
    ChunkerStrategy strategy = ChunkerStrategy::Sentence;

    bool operator==(const ChunkerConfig&) const = default;

    // Fails with RagError::Config unless max_chars > 0 and overlap < max_chars: otherwise the
    // start of the next chunk would never advance.
    Result<void> validate() const;

    // Registers `razuvod_rag::chunker::ChunkerConfig`, its field names kept.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const ChunkerConfig& config);
// The object form (strategy defaulted, unknown keys skipped) or [max_chars, overlap, strategy?].
json::ReadResult<ChunkerConfig> read_json(const json::Tree& value, json::As<ChunkerConfig>);
// ChunkerConfig { max_chars: 512, overlap: 64, strategy: Sentence }
void write_debug(std::string& out, const ChunkerConfig& config);

}  // namespace razuvod::rag
