/*
 * Builds a text's reading by visiting its morphemes and appending each one's pronunciation, or its
 * surface where there is none. Both go through the same normalisation as normalize_reading, so
 * readings from either route can be compared.
 */
#include "rag/analyzer/reading_text.hpp"

#include "mecab/analyser.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {
namespace {

char32_t to_ascii_and_katakana(char32_t c) {
    if (c == U'\u3000') {
        return U' ';
    }
    if (c >= U'\uFF01' && c <= U'\uFF5E') {
        // Full-width forms lie at a fixed distance from ASCII: U+FF21 - 0xFEE0 = U+0041, "A".
        return c - 0xFEE0;
    }
    if (c >= U'\u3041' && c <= U'\u3096') {
        // Hiragana U+3042 + 0x60 gives katakana U+30A2.
        return c + 0x60;
    }
    return c;
}

char32_t map_reading_char(char32_t c) {
    // Folding comes first so that full-width small letters are upper-cased too: U+FF42 becomes
    // "b", then "B".
    c = to_ascii_and_katakana(c);
    return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c;
}

// Appends the normalised words of `reading` to `out`, each after one space when `out` holds
// something already.
void append_normalized(std::string& out, std::string_view reading) {
    // Starts false on each call, so a new morpheme's reading is also set off by a space.
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < reading.size()) {
        const utf8::Decoded decoded =
            utf8::decode_at(reading, pos, utf8::IllFormed::MaximalSubpart);
        pos += decoded.length;
        const char32_t c = map_reading_char(decoded.value);
        if (utf8::is_white_space(c)) {
            in_word = false;
            continue;
        }
        if (!in_word && !out.empty()) {
            out += ' ';
        }
        in_word = true;
        utf8::append(out, c);
    }
}

}  // namespace

std::string normalize_reading(std::string_view reading) {
    std::string out;
    append_normalized(out, reading);
    return out;
}

void append_reading(std::string& out, const mecab::MorphemeView& morpheme) {
    const std::optional<std::string> pronunciation =
        mecab::feature_column(morpheme.feature_line, BASE_FORM_PRONUNCIATION_COLUMN);
    // A column that is missing, empty or "*" counts as no pronunciation.
    const bool known = pronunciation && !pronunciation->empty() && *pronunciation != "*";
    append_normalized(out, known ? std::string_view(*pronunciation) : morpheme.surface);
}

Result<std::string> reading_text(const mecab::Analyser& analyser, std::string_view text,
                                 Location where) {
    std::string out;
    RZ_TRY_AT(where, analyser.visit(
                         text,
                         [&](const mecab::MorphemeView& morpheme) {
                             append_reading(out, morpheme);
                             return true;
                         },
                         where));
    return out;
}

}  // namespace razuvod::rag
