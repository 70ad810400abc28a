#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json_form.hpp"
#include "rag/config/vector_search_policy_config.hpp"

namespace razuvod::rag {

// The alternatives of the vector store.
namespace vector_store {

// The in-memory store, for tests and small engines.
struct Memory {
    std::uint64_t dim = 0;

    bool operator==(const Memory&) const = default;
};

// The on-disk store: one table of chunk vectors at a location.
struct Persistent {
    // Normally a folder path; any text is kept as given.
    std::string uri{};
    std::string table{};
    // The dimension the table's schema declares.
    std::int32_t dim = 0;
    // None: the store's default, Auto below 20000 rows.
    std::optional<VectorSearchPolicyConfig> vector_search_policy{};

    bool operator==(const Persistent&) const = default;
};

}  // namespace vector_store

// The vector store of a corpus. JSON: one object, the camel-case tag first, then the members
// under their own names; "vector_search_policy" is left out when none:
// {"type":"persistent","uri":"/c/vectors","table":"docs","dim":256}.
struct VectorStoreConfig : std::variant<vector_store::Memory, vector_store::Persistent> {
    using variant::variant;

    // Registers `razuvod_rag::config::VectorStoreConfig`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const VectorStoreConfig& config);
// The object form (tag anywhere, unknown keys skipped) or [tag, members…], the policy
// optional at the end.
json::ReadResult<VectorStoreConfig> read_json(const json::Tree& value, json::As<VectorStoreConfig>);
void write_debug(std::string& out, const VectorStoreConfig& config);

}  // namespace razuvod::rag
