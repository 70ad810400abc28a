#pragma once

#include <cstdint>

#include "json/json_form.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app {

// Which model the LLM proofreading of a recording's transcript uses.
struct TranscriptLlmProofreadModelMode {
    enum class Kind : std::uint8_t {
        Disabled,         // no proofreading task is started
        Enabled,          // proofread with `model`
        SameAsSummarize,  // the summary model; only while summaries are on
    };

    Kind kind = Kind::Disabled;
    // The model of Enabled; unused otherwise.
    models::AIModelType model{};

    static TranscriptLlmProofreadModelMode disabled() { return {Kind::Disabled, {}}; }
    static TranscriptLlmProofreadModelMode enabled(models::AIModelType model) {
        return {Kind::Enabled, model};
    }
    static TranscriptLlmProofreadModelMode same_as_summarize() {
        return {Kind::SameAsSummarize, {}};
    }

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const TranscriptLlmProofreadModelMode& other) const {
        return kind == other.kind && (kind != Kind::Enabled || model == other.model);
    }
};

// "Disabled", {"Enabled": "<model>"} or "SameAsSummarize".
void write_json(json::Writer& writer, const TranscriptLlmProofreadModelMode& mode);
// Those forms, and a unit value as an object with its name and null ({"Disabled": null}).
// Another case of a name, "Enabled" without a model or an unknown model fails.
json::ReadResult<TranscriptLlmProofreadModelMode> read_json(
    const json::Tree& value, json::As<TranscriptLlmProofreadModelMode>);

}  // namespace razuvod::app
