/*
 * Keeps one table of names, codes and doc texts, indexed by the enum's numeric value, and draws
 * from it the printed, database and JSON forms and the front-end type definition. Writing looks a
 * value up by its index; reading text searches the table and turns the position found back into a
 * value, so the rows must stand in the order of the enumerators. The two text readers differ on
 * input they don't know: language_from_str answers Unknown, while read_json returns an error.
 */
#include "lang/language.hpp"

#include <algorithm>
#include <utility>

#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

struct LanguageForms {
    std::string_view name;
    std::string_view code;
    // The lower-case English name the text parser accepts besides the code; empty for none.
    std::string_view english;
    // Doc text for the front-end type definition; each begins with a space, like the entry's own
    // docs in define_language.
    std::string_view docs;
};

// Indexed by the numeric value.
constexpr std::array<LanguageForms, LANGUAGE_COUNT> FORMS = {{
    {"Auto", "auto", "auto", " 自動検出"},
    {"Arabic", "ar", "arabic", " アラビア語"},
    {"Bengali", "bn", "bengali", " ベンガル語"},
    {"Czech", "cs", "czech", " チェコ語"},
    {"German", "de", "german", " ドイツ語"},
    {"English", "en", "english", " 英語"},
    {"Spanish", "es", "spanish", " スペイン語"},
    {"Persian", "fa", "persian", " ペルシア語"},
    {"French", "fr", "french", " フランス語"},
    {"Hebrew", "he", "hebrew", " ヘブライ語"},
    {"Hindi", "hi", "hindi", " ヒンディー語"},
    {"Indonesian", "id", "indonesian", " インドネシア語"},
    {"Italian", "it", "italian", " イタリア語"},
    {"Japanese", "ja", "japanese", " 日本語"},
    {"Khmer", "km", "khmer", " クメール語"},
    {"Korean", "ko", "korean", " 韓国語"},
    {"Lao", "lo", "lao", " ラオ語"},
    {"Malay", "ms", "malay", " マレー語"},
    {"Burmese", "my", "burmese", " ビルマ語"},
    {"Dutch", "nl", "dutch", " オランダ語"},
    {"Polish", "pl", "polish", " ポーランド語"},
    {"Portuguese", "pt", "portuguese", " ポルトガル語"},
    {"Russian", "ru", "russian", " ロシア語"},
    {"Thai", "th", "thai", " タイ語"},
    {"Tagalog", "tl", "tagalog", " タガログ語"},
    {"Turkish", "tr", "turkish", " トルコ語"},
    {"Urdu", "ur", "urdu", " ウルドゥー語"},
    {"Vietnamese", "vi", "vietnamese", " ベトナム語"},
    {"Chinese", "zh", "chinese", " 中国語"},
    // "unknown" is not accepted as such: it falls to Unknown like every other text.
    {"Unknown", "unknown", "", " 不明な言語"},
}};

// The names alone, built at compile time so that read_json can search them and hand the same array
// to its unknown-variant error. A name's position here equals its numeric value.
constexpr std::array<std::string_view, LANGUAGE_COUNT> NAMES = [] {
    std::array<std::string_view, LANGUAGE_COUNT> names{};
    for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
        names[i] = FORMS[i].name;
    }
    return names;
}();

// The index is not checked, so the value must be one of the enumerators; language_from_wire_index
// refuses larger numbers before it casts.
const LanguageForms& forms(Language language) {
    return FORMS[static_cast<std::size_t>(language)];
}

constexpr std::string_view MODULE_PATH = "razuvod_engine::lang";

json::NamedType define_language(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "Language";
    entry.module_path = MODULE_PATH;
    entry.docs = " LLMや文字起こしなどに用いるRazuvod共通の言語コード";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration;
    // Follows the table, so the variants are listed in numeric order, Auto first and Unknown last.
    for (const LanguageForms& language : FORMS) {
        enumeration.variants.push_back(
            json::Variant{.name = std::string(language.name), .docs = std::string(language.docs)});
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

// Casting each index works because the enumerators run from 0 to 29 without gaps.
const std::array<Language, LANGUAGE_COUNT> ALL_LANGUAGES = [] {
    std::array<Language, LANGUAGE_COUNT> all{};
    for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
        all[i] = static_cast<Language>(i);
    }
    return all;
}();

std::string_view language_name(Language language) {
    return forms(language).name;
}

std::string_view language_code(Language language) {
    return forms(language).code;
}

Language language_from_str(std::string_view text) {
    std::string lowered(text);
    // Changes only the bytes A to Z, whatever the locale; the bytes of non-ASCII characters pass
    // through unaltered.
    std::ranges::transform(lowered, lowered.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // Stops before the last row, since Unknown is the fallback after the loop. "JA" becomes "ja",
    // meets the code in row 13 and gives Japanese.
    for (std::size_t i = 0; i + 1 < LANGUAGE_COUNT; ++i) {
        if (lowered == FORMS[i].code || lowered == FORMS[i].english) {
            return static_cast<Language>(i);
        }
    }
    return Language::Unknown;
}

// Survives the round trip for Unknown too: its code "unknown" matches no row that
// language_from_str tries, and so reads back as Unknown.
std::string to_sql(Language language) {
    return std::string(language_code(language));
}

void write_json(json::Writer& writer, Language language) {
    writer.string(language_name(language));
}

json::ReadResult<Language> read_json(const json::Tree& value, json::As<Language>) {
    // The kind is checked first, so the string reference below is taken only from a string.
    if (!value.is_string()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "enum Language"));
    }
    const auto& text = value.get_ref<const std::string&>();
    const auto found = std::ranges::find(NAMES, std::string_view(text));
    if (found == NAMES.end()) {
        return std::unexpected(json::unknown_variant(text, NAMES));
    }
    return static_cast<Language>(found - NAMES.begin());
}

std::uint64_t language_wire_index(Language language) {
    return static_cast<std::uint64_t>(language);
}

std::optional<Language> language_from_wire_index(std::uint64_t index) {
    // Must come before the cast: the enum holds eight bits, so an index of 256 would otherwise
    // wrap to 0 and pass for Auto.
    if (index >= LANGUAGE_COUNT) {
        return std::nullopt;
    }
    return static_cast<Language>(index);
}

// The key is MODULE_PATH and the entry's name joined by "::"; keep it in step with
// define_language.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<Language>) {
    return catalogue.named("razuvod_engine::lang::Language", &define_language);
}

}  // namespace razuvod::engine
