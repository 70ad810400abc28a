#pragma once

#include <string>
#include <variant>

#include "json/json_form.hpp"
#include "rag/lexical/lexical_mode.hpp"

namespace razuvod::rag {

// The alternatives of the full-text store.
namespace lexical_store {

// BM25 search over the full-text index kept in `index_dir`.
struct FullText {
    std::string index_dir{};
    LexicalMode lexical_mode = LexicalMode::SurfaceOnly;

    bool operator==(const FullText&) const = default;
};

}  // namespace lexical_store

// The full-text store of a corpus, used in hybrid mode only. JSON:
// {"type":"fullText","index_dir":"./rag_index/fulltext","lexical_mode":"surfaceOnly"},
// "lexical_mode" always written and defaulted when read.
struct LexicalStoreConfig : std::variant<lexical_store::FullText> {
    using variant::variant;

    // Registers `razuvod_rag::config::LexicalStoreConfig`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const LexicalStoreConfig& config);
json::ReadResult<LexicalStoreConfig> read_json(const json::Tree& value,
                                               json::As<LexicalStoreConfig>);
void write_debug(std::string& out, const LexicalStoreConfig& config);

}  // namespace razuvod::rag
