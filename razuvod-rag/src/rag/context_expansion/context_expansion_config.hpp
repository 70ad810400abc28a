#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The alternatives of an expansion strategy; chunk counts and budgets in Unicode code points.
namespace expansion {

// The hit chunks as they are.
struct ChildOnly {
    bool operator==(const ChildOnly&) const = default;
};

// Each hit joined with up to `before` chunks in front of it and `after` behind it, taken
// from the same document.
struct Neighbors {
    std::uint64_t before = 0;
    std::uint64_t after = 0;

    bool operator==(const Neighbors&) const = default;
};

// Each hit joined with every chunk of its document.
struct FullParent {
    bool operator==(const FullParent&) const = default;
};

// A whole document merged into one hit when the result holds at least `min_children` of its
// hits, unless the merged text would be longer than `max_parent_chars`.
struct AutoMerge {
    std::uint64_t min_children = 0;
    std::uint64_t max_parent_chars = 0;

    bool operator==(const AutoMerge&) const = default;
};

}  // namespace expansion

// How a search hit is widened before it is handed on. JSON: one object, the camel-case tag
// first, then the alternative's members under their own names:
// {"type":"neighbors","before":1,"after":2}.
struct ContextExpansion : std::variant<expansion::ChildOnly, expansion::Neighbors,
                                       expansion::FullParent, expansion::AutoMerge> {
    using variant::variant;

    // Registers `razuvod_rag::context_expansion::ContextExpansion`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const ContextExpansion& expansion);
// The object form (tag anywhere, unknown keys skipped) or the array form [tag, members…].
json::ReadResult<ContextExpansion> read_json(const json::Tree& value, json::As<ContextExpansion>);
// Neighbors { before: 1, after: 2 }, FullParent
void write_debug(std::string& out, const ContextExpansion& expansion);

// The settings of hit expansion. JSON: {"strategy":{…},"maxParentChars":2000}.
struct ContextExpansionConfig {
    ContextExpansion strategy{};
    // For Neighbors and FullParent: an expanded text longer than this leaves the hit as it
    // was, so that nothing is lost.
    std::uint64_t max_parent_chars = 0;

    bool operator==(const ContextExpansionConfig&) const = default;

    // Registers `razuvod_rag::context_expansion::ContextExpansionConfig`.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const ContextExpansionConfig& config);
// The object form (both keys required, others skipped) or [strategy, maxParentChars].
json::ReadResult<ContextExpansionConfig> read_json(const json::Tree& value,
                                                   json::As<ContextExpansionConfig>);
void write_debug(std::string& out, const ContextExpansionConfig& config);

}  // namespace razuvod::rag
