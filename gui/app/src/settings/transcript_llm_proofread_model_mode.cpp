/*
 * Turns the choice of proofreading model into JSON and back, and describes that form to the type
 * catalogue. Writing and reading share one list of names, in which a name's index is the number of
 * its kind. Only the Enabled kind carries data, so it is an object around the model, while the
 * others are written as plain strings. Reading is strict: a wrong name, shape or model comes back
 * as an error and not as a fallback.
 */
#include "settings/transcript_llm_proofread_model_mode.hpp"

#include <array>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/rename_rule.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "models/ai_model_type_json.hpp"

namespace razuvod::app {

namespace {

using Mode = TranscriptLlmProofreadModelMode;
using Kind = Mode::Kind;

// In the order of Kind: index 1 is both "Enabled" and Kind::Enabled. Reordering only one of the
// two would change what files already written mean.
constexpr std::array<std::string_view, 3> MODE_NAMES = {"Disabled", "Enabled", "SameAsSummarize"};
constexpr std::string_view EXPECTED = "string or map";

json::ReadResult<Kind> kind_named(const std::string& name) {
    for (std::size_t i = 0; i < MODE_NAMES.size(); ++i) {
        if (MODE_NAMES[i] == name) {
            // The index is below the number of names, so the cast gives a declared kind as long as
            // the two lists match.
            return static_cast<Kind>(i);
        }
    }
    return std::unexpected(json::unknown_variant(name, MODE_NAMES));
}

// Passed to the catalogue by type_definition. The variant names below are literals of their own
// and have to be kept equal to MODE_NAMES.
json::NamedType define_mode_type(json::TypeCatalogue& catalogue) {
    json::NamedType entry;
    entry.name = "TranscriptLlmProofreadModelMode";
    entry.module_path = "razuvod_lib::settings";
    entry.docs =
        " 文字起こしのLLM校正に使うモデルの選び方\n"
        "\n"
        " - Disabled: LLM校正を行わない\n"
        " - Enabled: 指定したモデルで校正する\n"
        " - SameAsSummarize: 要約と同じモデルで校正する（要約が有効な場合のみ）";
    entry.location = json::SourceLocation::here();
    json::Enumeration body;
    body.attributes.rename_all = json::RenameRule::PascalCase;
    body.variants.push_back(json::Variant{.name = "Disabled", .docs = " LLM校正を行わない"});
    // The one variant with a shape and a field: its single unnamed field is the model, as in the
    // object that write_json puts out.
    body.variants.push_back(json::Variant{
        .name = "Enabled",
        .docs = " 指定したモデルで校正する",
        .shape = json::Shape::Tuple,
        .fields = {json::Field{.type = models::ai_model_type_type_definition(catalogue)}}});
    body.variants.push_back(
        json::Variant{.name = "SameAsSummarize", .docs = " 要約と同じモデルで校正する"});
    entry.body = std::move(body);
    return entry;
}

}  // namespace

void write_json(json::Writer& writer, const Mode& mode) {
    if (mode.kind != Kind::Enabled) {
        writer.string(MODE_NAMES[static_cast<std::size_t>(mode.kind)]);
        return;
    }
    writer.begin_object().key("Enabled");
    models::write_json(writer, mode.model);
    writer.end_object();
}

json::ReadResult<Mode> read_json(const json::Tree& value, json::As<Mode>) {
    if (value.is_string()) {
        const Kind kind = RZ_TRY(kind_named(value.get_ref<const std::string&>()));
        // The name is known but the model is missing, so the error speaks of the wrong kind of
        // variant and not of an unknown name.
        if (kind == Kind::Enabled) {
            return std::unexpected(json::invalid_type("unit variant", "newtype variant"));
        }
        return Mode{kind, {}};
    }
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), EXPECTED));
    }
    // Refuses {} as well as two keys or more, so begin() below points at the only member.
    if (value.size() != 1) {
        return std::unexpected(json::invalid_value("map", "map with a single key"));
    }
    const auto member = value.begin();
    const Kind kind = RZ_TRY(kind_named(member.key()));
    if (kind == Kind::Enabled) {
        return Mode::enabled(RZ_TRY(models::ai_model_type_from_json(member.value())));
    }
    // {"Disabled": null} gives Disabled, while {"Disabled": 1} is refused.
    if (!member.value().is_null()) {
        return std::unexpected(json::invalid_type(json::describe_value(member.value()), "unit"));
    }
    return Mode{kind, {}};
}

// The module path and name also stand in define_mode_type, and the two places have to agree.
json::TypeDescription Mode::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(
        json::type_identity("razuvod_lib::settings", "TranscriptLlmProofreadModelMode"),
        &define_mode_type);
}

}  // namespace razuvod::app
