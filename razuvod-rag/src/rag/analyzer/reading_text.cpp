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
        return c - 0xFEE0;
    }
    if (c >= U'\u3041' && c <= U'\u3096') {
        return c + 0x60;
    }
    return c;
}

char32_t map_reading_char(char32_t c) {
    c = to_ascii_and_katakana(c);
    return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c;
}

// Appends `piece` to `out`, one space after what is already there.
void append_word(std::string& out, std::string_view piece) {
    if (piece.empty()) {
        return;
    }
    if (!out.empty()) {
        out += ' ';
    }
    out += piece;
}

}  // namespace

std::string normalize_reading(std::string_view reading) {
    std::string out;
    std::string word;
    std::size_t pos = 0;
    while (pos < reading.size()) {
        const utf8::Decoded decoded =
            utf8::decode_at(reading, pos, utf8::IllFormed::MaximalSubpart);
        pos += decoded.length;
        const char32_t c = map_reading_char(decoded.value);
        if (utf8::is_white_space(c)) {
            append_word(out, word);
            word.clear();
        } else {
            utf8::append(word, c);
        }
    }
    append_word(out, word);
    return out;
}

Result<std::string> reading_text(const mecab::Analyser& analyser, std::string_view text,
                                 Location where) {
    std::string out;
    RZ_TRY_AT(where, analyser.visit(
                         text,
                         [&](const mecab::MorphemeView& morpheme) {
                             const std::optional<std::string> pronunciation = mecab::feature_column(
                                 morpheme.feature_line, BASE_FORM_PRONUNCIATION_COLUMN);
                             const bool known = pronunciation && !pronunciation->empty() &&
                                                *pronunciation != "*";
                             append_word(out,
                                         normalize_reading(known ? *pronunciation : morpheme.surface));
                             return true;
                         },
                         where));
    return out;
}

}  // namespace razuvod::rag
