#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The alternatives of the persistent vector store's search policy.
namespace search_policy {

// An exact scan over all vectors, no approximate index.
struct Exact {
    bool operator==(const Exact&) const = default;
};

// The approximate-search profile used so far.
struct AnnCurrent {
    bool operator==(const AnnCurrent&) const = default;
};

// An approximate-search profile tuned for higher recall.
struct AnnHighRecall {
    bool operator==(const AnnHighRecall&) const = default;
};

// Exact while the table holds fewer than `exact_below_chunks` rows (one per chunk),
// AnnHighRecall from that count on.
struct Auto {
    std::uint64_t exact_below_chunks = 0;

    bool operator==(const Auto&) const = default;
};

}  // namespace search_policy

// How the persistent vector store runs a nearest-neighbour search, as set in a configuration.
// JSON: {"type":"auto","exact_below_chunks":20000}, {"type":"exact"}.
struct VectorSearchPolicyConfig : std::variant<search_policy::Exact, search_policy::AnnCurrent,
                                               search_policy::AnnHighRecall, search_policy::Auto> {
    using variant::variant;

    // Registers `razuvod_rag::config::VectorSearchPolicyConfig`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const VectorSearchPolicyConfig& policy);
json::ReadResult<VectorSearchPolicyConfig> read_json(const json::Tree& value,
                                                     json::As<VectorSearchPolicyConfig>);
void write_debug(std::string& out, const VectorSearchPolicyConfig& policy);

}  // namespace razuvod::rag
