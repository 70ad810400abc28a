/*
 * Converts a part of speech between its kind, its database text and its JSON form. One table of
 * names in the order of the enumeration serves every direction: a kind is an index into it, and
 * the position of a name gives the kind back. Other stands apart throughout because it carries a
 * text of its own. The two readers differ in strictness: the database reader turns unknown text
 * into Other, while the JSON reader answers with an error.
 */
#include "transcript_data/glossary/part_of_speech.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcript_data/glossary/glossary_module.hpp"

namespace razuvod::engine {
namespace {

using Kind = PartOfSpeech::Kind;

// Every variant name in declaration order; the last one is Other.
constexpr std::array<std::string_view, 15> VARIANT_NAMES = {
    "TechnicalTerm", "PersonName", "ProperNoun", "Noun",        "Verb",
    "Adjective",     "Adverb",     "Pronoun",    "Preposition", "Conjunction",
    "Interjection",  "Determiner", "Numeral",    "Particle",    "Other",
};

// Parallel to VARIANT_NAMES: entry i describes name i, so a change of order or length must be made
// in both tables.
constexpr std::array<std::string_view, 15> VARIANT_DOCS = {
    " 専門用語", " 人名",   " 固有名詞", " 一般名詞", " 動詞", " 形容詞", " 副詞",   " 代名詞",
    " 前置詞",   " 接続詞", " 感動詞",   " 限定詞",   " 数詞", " 助詞",   " その他",
};

// The colon is what marks a stored text as Other with a payload; the bare word "Other" does not
// start with this prefix.
constexpr std::string_view OTHER_PREFIX = "Other:";

// Uses the kind's value as the index without a range check, so the table must cover every
// enumerator in the same order.
std::string_view variant_name(Kind kind) {
    return VARIANT_NAMES[static_cast<std::size_t>(kind)];
}

// The named kind whose name is exactly `text`; Other is not a named kind.
std::optional<Kind> named_kind(std::string_view text) {
    const auto found = std::ranges::find(VARIANT_NAMES, text);
    // Other stands in the table but needs a text to be complete, so it counts as not found here
    // and each caller deals with it separately.
    if (found == VARIANT_NAMES.end() || *found == variant_name(Kind::Other)) {
        return std::nullopt;
    }
    // The position is the enumerator's value: "Noun" is found at 3, and Kind::Noun is 3.
    return static_cast<Kind>(found - VARIANT_NAMES.begin());
}

// Reads the object form, in which the single key must be Other. {"Other": "x"} gives Other with
// "x"; {"Noun": "x"} is refused because a named kind takes no value, and an unfamiliar key is
// refused with the list of known names.
json::ReadResult<PartOfSpeech> read_other_object(const json::Tree& value) {
    // Comes first because the first member is dereferenced below, which an empty object does not
    // have.
    if (value.size() != 1) {
        return std::unexpected(json::invalid_length(value.size(), "map with a single key"));
    }
    const auto member = value.begin();
    const std::string& key = member.key();
    if (named_kind(key)) {
        return std::unexpected(json::invalid_type("newtype variant", "unit variant"));
    }
    if (key != variant_name(Kind::Other)) {
        return std::unexpected(json::unknown_variant(key, VARIANT_NAMES));
    }
    return PartOfSpeech::other(RZ_TRY(json::read_string(*member)));
}

json::NamedType define_part_of_speech(json::TypeCatalogue& catalogue) {
    json::NamedType entry;
    // The name and module path must agree with the identity that type_definition() passes to the
    // catalogue.
    entry.name = "PartOfSpeech";
    entry.module_path = GLOSSARY_TERMS_MODULE;
    entry.docs = " 品詞の列挙型\n （例: 名詞、動詞、形容詞など）";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration;
    for (std::size_t i = 0; i < VARIANT_NAMES.size(); ++i) {
        json::Variant variant{.name = std::string(VARIANT_NAMES[i]),
                              .docs = std::string(VARIANT_DOCS[i])};
        // Other is the one variant with a payload, a single string; the rest keep the default
        // shape without fields.
        if (static_cast<Kind>(i) == Kind::Other) {
            variant.shape = json::Shape::Tuple;
            variant.fields = {json::Field{.type = json::string_type(catalogue)}};
        }
        enumeration.variants.push_back(std::move(variant));
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

PartOfSpeech PartOfSpeech::other(std::string text) {
    PartOfSpeech pos(Kind::Other);
    pos.other_text = std::move(text);
    return pos;
}

std::optional<std::string_view> PartOfSpeech::display_name() const {
    if (kind == Kind::Other) {
        return std::nullopt;
    }
    return variant_name(kind);
}

std::string PartOfSpeech::to_db_string() const {
    // Noun is stored as "Noun", and Other with the text "abc" as "Other:abc". An empty text still
    // leaves the prefix, so from_db_string() gets an equal value back.
    if (kind == Kind::Other) {
        return std::string(OTHER_PREFIX) + other_text;
    }
    return std::string(variant_name(kind));
}

PartOfSpeech PartOfSpeech::from_db_string(std::string_view text) {
    // The prefix is tested before the names, so "Other:Noun" stays Other with the text "Noun".
    // Only one prefix is removed, which keeps a text that itself begins with "Other:" whole after
    // a round trip.
    if (text.starts_with(OTHER_PREFIX)) {
        return other(std::string(text.substr(OTHER_PREFIX.size())));
    }
    if (const auto kind = named_kind(text)) {
        return *kind;
    }
    // Unknown text is kept instead of refused. "noun" becomes Other with "noun", and the next
    // write stores it as "Other:noun".
    return other(std::string(text));
}

void write_json(json::Writer& writer, const PartOfSpeech& pos) {
    if (pos.kind == Kind::Other) {
        writer.begin_object().key(variant_name(Kind::Other)).string(pos.other_text).end_object();
    } else {
        writer.string(variant_name(pos.kind));
    }
}

json::ReadResult<PartOfSpeech> read_json(const json::Tree& value, json::As<PartOfSpeech>) {
    if (value.is_object()) {
        return read_other_object(value);
    }
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "enum PartOfSpeech"));
    }
    const auto& text = value.get_ref<const std::string&>();
    if (const auto kind = named_kind(text)) {
        return PartOfSpeech(*kind);
    }
    // Other is a known name that lacks its text here, so it gets an error about the form and not
    // the one about an unknown name.
    if (text == variant_name(Kind::Other)) {
        return std::unexpected(json::invalid_type("unit variant", "newtype variant"));
    }
    return std::unexpected(json::unknown_variant(text, VARIANT_NAMES));
}

json::TypeDescription PartOfSpeech::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(GLOSSARY_TERMS_MODULE, "PartOfSpeech"),
                           &define_part_of_speech);
}

}  // namespace razuvod::engine
