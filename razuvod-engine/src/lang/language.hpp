#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

// The language code used throughout the engine: the recognition language, the language stored
// with transcriptions and text variants, translation source and target, and settings.
// The numeric values are the worker protocol's variant indices; never reorder them.
enum class Language : std::uint8_t {
    Auto,  // let the recogniser detect the language
    Arabic,
    Bengali,
    Czech,
    German,
    English,
    Spanish,
    Persian,
    French,
    Hebrew,
    Hindi,
    Indonesian,
    Italian,
    Japanese,
    Khmer,
    Korean,
    Lao,
    Malay,
    Burmese,
    Dutch,
    Polish,
    Portuguese,
    Russian,
    Thai,
    Tagalog,
    Turkish,
    Urdu,
    Vietnamese,
    Chinese,
    Unknown,  // a language the system does not name
};

inline constexpr std::size_t LANGUAGE_COUNT = 30;

// Every value, in numeric order.
extern const std::array<Language, LANGUAGE_COUNT> ALL_LANGUAGES;

// The value's name, e.g. "Japanese": its printed form and its JSON form.
std::string_view language_name(Language language);

// The database code, e.g. "ja"; "auto" and "unknown" for the two special values.
std::string_view language_code(Language language);

// Reads a language code or English language name, ignoring ASCII case ("JA", "japanese").
// Never fails: any other text, the empty text included, is Unknown. Nothing is trimmed.
Language language_from_str(std::string_view text);

// The database form: the code as owned text. Read back with language_from_str().
std::string to_sql(Language language);

// Writes the JSON form, the value's name as a string.
void write_json(json::Writer& writer, Language language);

// Reads the JSON form: exactly one of the 30 names, case-sensitive. Another text is an
// "unknown variant" error listing the names; another kind of value an "invalid type" error.
json::ReadResult<Language> read_json(const json::Tree& value, json::As<Language>);

// The worker protocol carries a language as its variant index (a BARE unsigned varint).
std::uint64_t language_wire_index(Language language);

// The language at a variant index, or nothing when the index is 30 or more; the protocol's
// reader then reports an invalid value expecting LANGUAGE_WIRE_INDEX_EXPECTATION.
std::optional<Language> language_from_wire_index(std::uint64_t index);

inline constexpr std::string_view LANGUAGE_WIRE_INDEX_EXPECTATION = "variant index 0 <= i < 30";

// The front-end type definition: a string union of the 30 names with their doc texts.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<Language>);

}  // namespace razuvod::engine
