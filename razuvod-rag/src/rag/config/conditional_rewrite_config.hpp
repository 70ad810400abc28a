#pragma once

#include <optional>
#include <string>

#include "json/json_form.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::rag {

// Rewriting the question into a self-contained search question from the conversation, tried
// only when the history holds an earlier user turn. JSON: {"modelType":null}.
struct ConditionalRewriteConfig {
    // None: any available language model.
    std::optional<models::AIModelType> model_type{};

    bool operator==(const ConditionalRewriteConfig&) const = default;

    // Registers `razuvod_rag::config::ConditionalRewriteConfig`.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const ConditionalRewriteConfig& config);
// The object form (model kind missing or null as none) or [model kind].
json::ReadResult<ConditionalRewriteConfig> read_json(const json::Tree& value,
                                                     json::As<ConditionalRewriteConfig>);
void write_debug(std::string& out, const ConditionalRewriteConfig& config);

}  // namespace razuvod::rag
