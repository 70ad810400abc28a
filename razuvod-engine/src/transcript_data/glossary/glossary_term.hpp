#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_form.hpp"
#include "transcript_data/glossary/part_of_speech.hpp"

namespace razuvod::engine {

// One glossary term: a word that speech recognition tends to get wrong, with the wrong forms
// seen so far.
struct GlossaryTerm {
    // The stored row's id; none for a term not yet stored.
    std::optional<std::int64_t> id{};
    // The correct written form, used for display and output.
    std::string surface{};
    // The reading in katakana, as the user gave it.
    std::string reading{};
    // `surface` normalised; the store computes it on every add and update.
    std::string normalized{};
    PartOfSpeech pos{};
    // None for an ungrouped term, which is in force whatever groups a caller selects.
    std::optional<std::int64_t> group_id{};
    // The wrong forms registered for this term, in order.
    std::vector<std::string> common_mistakes{};
    // True: corrections of this term are left to the LLM; false: they are replaced directly.
    bool use_llm = false;

    bool operator==(const GlossaryTerm&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"id","surface","reading","normalized","pos","groupId","commonMistakes","useLlm"}
void write_json(json::Writer& writer, const GlossaryTerm& term);

// An object with "surface", "reading", "normalized", "pos" and "useLlm" required, "id" and
// "groupId" absent or null for none, "commonMistakes" absent for an empty list (unknown keys
// ignored), or an array of exactly the eight values in field order. `value` comes from
// json::parse(), which refuses duplicate members.
json::ReadResult<GlossaryTerm> read_json(const json::Tree& value, json::As<GlossaryTerm>);

// A named group of terms; callers select the groups in force by id.
struct GlossaryGroup {
    std::int64_t id = 0;
    // Unique among groups.
    std::string name{};

    bool operator==(const GlossaryGroup&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"id","name"}
void write_json(json::Writer& writer, const GlossaryGroup& group);

}  // namespace razuvod::engine
