#pragma once

#include <cstdint>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::rag {

// How the chat history is joined into the search query when no language model rewrites the
// question (build_history_concat_query). It has no defaults of its own: a corpus configuration
// either holds one, whole, or searches the question unchanged.
// JSON: {"maxTurns":2,"includeUser":true,"includeAssistant":false,"maxChars":400}, every key
// required, or the array of the four values in that order.
struct HistoryConcatConfig {
    // How many of the most recent user turns, each with the assistant turns that followed it,
    // are considered.
    std::uint64_t max_turns = 0;
    bool include_user = false;
    bool include_assistant = false;
    // The most characters (Unicode scalar values) of the whole query.
    std::uint64_t max_chars = 0;

    bool operator==(const HistoryConcatConfig&) const = default;

    // Registers `razuvod_rag::types::HistoryConcatConfig`.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const HistoryConcatConfig& config);
json::ReadResult<HistoryConcatConfig> read_json(const json::Tree& value,
                                                json::As<HistoryConcatConfig>);
void write_debug(std::string& out, const HistoryConcatConfig& config);

}  // namespace razuvod::rag
