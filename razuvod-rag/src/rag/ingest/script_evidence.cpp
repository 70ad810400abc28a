#include "rag/ingest/script_evidence.hpp"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>

#include <algorithm>
#include <vector>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

// Whether the character is one that text is made of: assigned, not private-use, not a lone
// surrogate, and no control character but white space.
bool is_text_character(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\r') {
        return true;
    }
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_CONTROL_CHAR:
            return false;
        default:
            return true;
    }
}

UScriptCode script_of(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_FAILURE(status) ? USCRIPT_UNKNOWN : script;
}

bool is_neutral(UScriptCode script) {
    return script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
}

// The half-width katakana of JIS X 0201, which the bytes of Western accented letters also decode
// to in Shift_JIS, one at a time among ASCII letters.
bool is_half_width_katakana(char32_t c) {
    return c >= 0xFF61 && c <= 0xFF9F;
}

bool is_kana(UScriptCode script) {
    return script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
           script == USCRIPT_KATAKANA_OR_HIRAGANA;
}

// The characters the Japanese legacy encodings hold: the standard's Shift_JIS (cp932: JIS X 0201
// and JIS X 0208 with the NEC and IBM extensions) and EUC-JP (with JIS X 0212), as ICU's
// converters map them.
const USet* japanese_repertoire() {
    static const USet* const repertoire = [] {
        USet* all = uset_openEmpty();
        USet* one = uset_openEmpty();
        for (const char* converter_name : {"windows-31j", "EUC-JP"}) {
            UErrorCode status = U_ZERO_ERROR;
            UConverter* converter = ucnv_open(converter_name, &status);
            if (U_SUCCESS(status)) {
                ucnv_getUnicodeSet(converter, one, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
                if (U_SUCCESS(status)) {
                    uset_addAll(all, one);
                }
            }
            ucnv_close(converter);
        }
        uset_close(one);
        uset_freeze(all);
        return all;
    }();
    return repertoire;
}

// Calls `visit` with each character of the UTF-8 text, without copying it, until it answers
// false.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        if (!visit(c.well_formed ? c.value : utf8::REPLACEMENT_CHARACTER)) {
            return;
        }
        pos += c.length;
    }
}

}  // namespace

JapaneseEvidence japanese_evidence(std::string_view text) {
    bool kana = false;
    bool held = false;
    bool foreign = false;
    char32_t previous = 0;
    for_each_character(text, [&](char32_t c) {
        const bool after_half_width = is_half_width_katakana(previous);
        previous = c;
        if (c < 0x80) {
            return true;
        }
        if (!is_text_character(c) || c == utf8::REPLACEMENT_CHARACTER ||
            !uset_contains(japanese_repertoire(), static_cast<UChar32>(c))) {
            foreign = true;
        } else if (is_half_width_katakana(c) ? after_half_width : is_kana(script_of(c))) {
            kana = true;
        } else {
            held = true;
        }
        return !kana && !foreign;
    });
    if (kana) {
        return JapaneseEvidence::Kana;
    }
    return held && !foreign ? JapaneseEvidence::Ideographs : JapaneseEvidence::None;
}

bool keeps_to_its_scripts(std::string_view text) {
    const std::size_t characters = utf8::character_count(text, utf8::IllFormed::MaximalSubpart);
    return coherent_script_characters(text) * 10 >= characters * 9;
}

std::size_t coherent_script_characters(std::string_view text) {
    std::vector<std::size_t> by_script(USCRIPT_CODE_LIMIT, 0);
    std::size_t neutral = 0;
    for_each_character(text, [&](char32_t c) {
        if (!is_text_character(c) || c == utf8::REPLACEMENT_CHARACTER) {
            return true;
        }
        const UScriptCode script = script_of(c);
        if (is_neutral(script)) {
            ++neutral;
        } else if (script >= 0 && script < USCRIPT_CODE_LIMIT) {
            ++by_script[script];
        }
        return true;
    });
    const std::size_t han = by_script[USCRIPT_HAN];
    const std::size_t japanese = han + by_script[USCRIPT_HIRAGANA] + by_script[USCRIPT_KATAKANA] +
                                 by_script[USCRIPT_KATAKANA_OR_HIRAGANA];
    const std::size_t korean = han + by_script[USCRIPT_HANGUL];
    const std::size_t chinese = han + by_script[USCRIPT_BOPOMOFO];
    const std::size_t single = *std::max_element(by_script.begin(), by_script.end());
    return neutral + std::max({japanese, korean, chinese, single});
}

}  // namespace razuvod::rag
