#pragma once

#include <optional>
#include <string>
#include <variant>

#include "json/json_form.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::rag {

// The alternatives of query augmentation.
namespace query_augment {

// HyDE: a language model writes a hypothetical answer, and the query is extended with it.
struct Hyde {
    // None: any available language model.
    std::optional<models::AIModelType> model_type{};

    bool operator==(const Hyde&) const = default;
};

}  // namespace query_augment

// Query augmentation of a corpus; a configuration without it searches the question as asked.
// JSON: {"type":"hyde","model_type":null}, the member under its snake_case name.
struct QueryAugmentConfig : std::variant<query_augment::Hyde> {
    using variant::variant;

    // Registers `razuvod_rag::config::QueryAugmentConfig`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const QueryAugmentConfig& config);
// The object form (tag anywhere, model kind missing or null as none) or [tag, model kind].
json::ReadResult<QueryAugmentConfig> read_json(const json::Tree& value,
                                               json::As<QueryAugmentConfig>);
void write_debug(std::string& out, const QueryAugmentConfig& config);

}  // namespace razuvod::rag
