#pragma once

// The search hits the folder command rag_retrieve returns, in the front-end's form.

#include <optional>
#include <string>
#include <variant>

#include "json/json_form.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::app::rag {

// Where a hit lies. One kind today; page numbers or character ranges may join it.
// JSON: {"HighlightHtml": "<html text>"}.
struct FrontendLocator {
    // The hit's highlighted snippet, as HTML.
    struct HighlightHtml {
        std::string html;
        bool operator==(const HighlightHtml&) const = default;
    };

    std::variant<HighlightHtml> kind;

    bool operator==(const FrontendLocator&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const FrontendLocator& locator);
void write_debug(std::string& out, const FrontendLocator& locator);

// One search hit for the front-end.
struct FrontendHit {
    std::string chunk_id;
    std::string doc_id;
    std::string text;
    // Higher is more relevant.
    float score = 0;
    // The highlighted snippet; none when the hit has none.
    std::optional<FrontendLocator> locator{};

    bool operator==(const FrontendHit&) const = default;
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"chunkId","docId","text","score","locator"}
void write_json(json::Writer& writer, const FrontendHit& hit);
void write_debug(std::string& out, const FrontendHit& hit);

// The hit with its snippet, if any, as its locator.
FrontendHit map_hit(razuvod::rag::Hit hit);

}  // namespace razuvod::app::rag
