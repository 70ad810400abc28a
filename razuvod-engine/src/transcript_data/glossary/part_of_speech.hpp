#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

// The part of speech of a glossary term: fourteen named kinds, or Other with a free text.
struct PartOfSpeech {
    // The order is fixed: it is the order of the front-end's variants.
    enum class Kind : std::uint8_t {
        TechnicalTerm,
        PersonName,
        ProperNoun,
        Noun,
        Verb,
        Adjective,
        Adverb,
        Pronoun,
        Preposition,
        Conjunction,
        Interjection,
        Determiner,
        Numeral,
        Particle,
        Other,
    };

    Kind kind = Kind::TechnicalTerm;
    // The free text of Other; empty for every named kind.
    std::string other_text{};

    PartOfSpeech() = default;
    // Implicit, so a term can say `.pos = PartOfSpeech::Kind::Noun`.
    PartOfSpeech(Kind named_kind) : kind(named_kind) {}  // NOLINT(google-explicit-constructor)
    static PartOfSpeech other(std::string text);

    bool operator==(const PartOfSpeech&) const = default;

    // The variant name of a named kind ("Noun"); nothing for Other, which is never displayed.
    std::optional<std::string_view> display_name() const;

    // The variant name, or "Other:" followed by the text.
    std::string to_db_string() const;
    // "Other:{text}" is Other with the text; an exact variant name is that kind; any other text
    // (a name in another letter case, the empty text) is Other carrying the whole text.
    static PartOfSpeech from_db_string(std::string_view text);

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// A named kind as the string of its name; Other as {"Other": text}.
void write_json(json::Writer& writer, const PartOfSpeech& pos);
// Exactly the forms write_json() writes; a bare "Other" string is refused.
json::ReadResult<PartOfSpeech> read_json(const json::Tree& value, json::As<PartOfSpeech>);

}  // namespace razuvod::engine
