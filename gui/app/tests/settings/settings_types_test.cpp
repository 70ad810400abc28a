/*
 * Checks how two settings enumerations are listed in a type catalogue and how the mode travels to
 * and from JSON. One test fills a catalogue and compares the variant names in order; the other
 * writes modes to text and reads parsed trees back. The tests share no state, so each runs alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "settings/audio_device_output_type.hpp"
#include "settings/transcript_llm_proofread_model_mode.hpp"

namespace razuvod::app {
namespace {

using Mode = TranscriptLlmProofreadModelMode;

std::vector<std::string> variant_names(const json::TypeCatalogue& catalogue,
                                       std::string_view identity) {
    const json::NamedType* entry = catalogue.find(identity);
    EXPECT_NE(entry, nullptr) << identity;
    std::vector<std::string> names;
    // The expectation above reports a missing entry but does not stop the function. This check
    // avoids reading through null, and the empty list then fails the caller's comparison too.
    if (entry != nullptr) {
        for (const json::Variant& variant : std::get<json::Enumeration>(entry->body).variants) {
            names.push_back(variant.name);
        }
    }
    return names;
}

TEST(SettingsTypes, TheModeAndTheOutputTypeAreCataloguedUnderTheirModules) {
    json::TypeCatalogue catalogue;
    Mode::type_definition(catalogue);
    type_definition(catalogue, json::As<AudioDeviceOutputType>{});
    EXPECT_EQ(variant_names(catalogue, "razuvod_lib::settings::TranscriptLlmProofreadModelMode"),
              (std::vector<std::string>{"Disabled", "Enabled", "SameAsSummarize"}));
    EXPECT_EQ(variant_names(catalogue, "razuvod_lib::setup::AudioDeviceOutputType"),
              (std::vector<std::string>{"Audio", "Text"}));
}

TEST(SettingsTypes, TheModeIsWrittenAsItsNameOrAsAnObjectForAModel) {
    const auto text = [](const Mode& mode) {
        std::string out;
        json::Writer writer(out);
        write_json(writer, mode);
        return out;
    };
    EXPECT_EQ(text(Mode::disabled()), R"("Disabled")");
    EXPECT_EQ(text(Mode::same_as_summarize()), R"("SameAsSummarize")");
    EXPECT_EQ(text(Mode::enabled(models::AIModelType::Gemma4_E4B_IT)),
              R"({"Enabled":"Gemma4_E4B_IT"})");
    // A variant without data is also read from the object form when its value is null, though it
    // is written as a bare string.
    EXPECT_EQ(json::read<Mode>(nlohmann::json::parse(R"({"SameAsSummarize": null})")),
              Mode::same_as_summarize());
    // A value other than null under such a variant is refused, and so is a second key, even beside
    // a valid one.
    EXPECT_FALSE(json::read<Mode>(nlohmann::json::parse(R"({"Disabled": 1})")).has_value());
    EXPECT_FALSE(
        json::read<Mode>(nlohmann::json::parse(R"({"Disabled": null, "x": null})")).has_value());
}

}  // namespace
}  // namespace razuvod::app
