/*
 * Turns the raw bytes of a PDF string into clean UTF-8. decode_text_within picks one source for a
 * string: a code map of the font, its glyph texts, its declared encoding, or a guess from the
 * bytes alone, and strips control characters whichever source was used. A declared encoding goes
 * through encoding_of_description, which tries several spellings and the table below, and the last
 * answer is kept per thread. The byte guess in decode_bytes_best_effort needs no font, so it also
 * serves as the last resort when a declared encoding is unknown or does not fit.
 */
#include "rag/ingest/pdf_string_decoding.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "rag/ingest/whatwg_encoding.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {
namespace {

// One row of the description table: it matches when any of its alternatives does, an
// alternative being a set of substrings that must all appear.
struct LabelRule {
    // The parts must be written in lower case, since mapped_encoding_label searches for them in
    // the lower-cased description.
    std::initializer_list<std::initializer_list<std::string_view>> alternatives;
    // Looked up through encoding_for_label like any other candidate, so a label that function does
    // not know would make its row useless.
    std::string_view label;
};

// The order decides overlaps: "iso-8859-15" also contains "iso-8859-1"; "jis" without "shift"
// (UniJIS-UCS2-H) is ISO-2022-JP.
const std::array<LabelRule, 19> LABEL_RULES{{
    {{{"rksj"}, {"90ms-rksj"}, {"shift", "jis"}, {"sjis"}}, "shift-jis"},
    {{{"euc", "jp"}, {"eucjp"}}, "euc-jp"},
    {{{"iso-2022-jp"}, {"jis"}}, "iso-2022-jp"},
    {{{"gbk"}, {"gb2312"}}, "gbk"},
    {{{"gb18030"}}, "gb18030"},
    {{{"big5"}, {"big-5"}}, "big5"},
    {{{"euc", "kr"}, {"euckr"}}, "euc-kr"},
    {{{"windows-1251"}, {"cp1251"}}, "windows-1251"},
    {{{"koi8-r"}, {"koi8r"}}, "koi8-r"},
    {{{"windows-1256"}, {"cp1256"}}, "windows-1256"},
    {{{"iso-8859-6"}}, "iso-8859-6"},
    {{{"windows-1252"}, {"cp1252"}, {"winansi"}}, "windows-1252"},
    {{{"iso-8859-1"}, {"latin1"}}, "iso-8859-1"},
    {{{"iso-8859-2"}, {"latin2"}}, "iso-8859-2"},
    {{{"iso-8859-5"}}, "iso-8859-5"},
    {{{"iso-8859-7"}}, "iso-8859-7"},
    {{{"iso-8859-8"}}, "iso-8859-8"},
    {{{"iso-8859-9"}, {"latin5"}}, "iso-8859-9"},
    {{{"iso-8859-15"}, {"latin9"}}, "iso-8859-15"},
}};

// Maps code point by code point with ICU's simple lower-casing, which depends on neither locale
// nor context. A mapped character may take a different number of bytes, so the reserved size is
// only a first estimate.
std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : utf8::decode(text, utf8::IllFormed::MaximalSubpart)) {
        utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
    return out;
}

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

std::string repaired_utf8(std::string_view bytes) {
    return utf8::repaired(bytes, utf8::IllFormed::MaximalSubpart);
}

// As encoding_of_description, remembering the last description asked on this thread: a page
// shows string after string in one font, and the label search costs more than most strings'
// decoding.
std::optional<WhatwgEncoding> remembered_encoding_of_description(const std::string& description) {
    // Being per thread, the pair needs no lock. The empty optional differs from every string, so
    // the first call searches even for an empty description.
    thread_local std::optional<std::string> last_description;
    thread_local std::optional<WhatwgEncoding> last_encoding;
    if (last_description != description) {
        // A description without an encoding is remembered too, so a miss is not searched again for
        // the next string.
        last_encoding = encoding_of_description(description);
        last_description = description;
    }
    return last_encoding;
}

// Reads codes of mixed width by trying two bytes before one. With a map of only 0x41 and 0x42, the
// bytes 41 42 first form 0x4142, which is not found, so 41 is taken alone and then 42. With the
// bytes 00 41 the pair gives 0 * 256 + 0x41 = 0x41, which is found and consumes both.
std::optional<std::string> decode_with_code_map(std::string_view bytes, const CodeMap& map,
                                                std::size_t max_bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Checked before each code, so the text exceeds the limit by no more than one code's
        // output before the loop stops; the check after the loop covers the last code.
        if (out.size() > max_bytes) {
            return std::nullopt;
        }
        const auto first = static_cast<unsigned char>(bytes[i]);
        if (i + 1 < bytes.size()) {
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            const auto two_byte = map.find(static_cast<std::uint16_t>(first * 256 + second));
            if (two_byte != map.end()) {
                out += two_byte->second;
                i += 2;
                continue;
            }
        }
        if (const auto one_byte = map.find(first); one_byte != map.end()) {
            out += one_byte->second;
            i += 1;
            continue;
        }
        // An unmapped code takes two bytes where two remain, which keeps the position in step with
        // two-byte codes. The pair is read as UTF-8, so an unmapped 00 41 leaves U+0000 and "A",
        // and the caller's strip_controls removes the former.
        const std::size_t width = std::min<std::size_t>(2, bytes.size() - i);
        utf8::append_repaired(out, bytes.substr(i, width), utf8::IllFormed::MaximalSubpart);
        i += width;
    }
    if (out.size() > max_bytes) {
        return std::nullopt;
    }
    return out;
}

// The text of each byte through the font's glyph names; a code without text is left out.
std::optional<std::string> decode_with_glyph_text(std::string_view bytes,
                                                  const SimpleFontText& glyph_text,
                                                  std::size_t max_bytes) {
    std::string out;
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise become a
        // negative index.
        out += glyph_text[static_cast<unsigned char>(byte)];
        if (out.size() > max_bytes) {
            return std::nullopt;
        }
    }
    return out;
}

// Whether the UTF-8 text holds a control character: C0 (but tab, line feed and carriage
// return), DEL or C1.
bool holds_control(std::string_view text) {
    // A byte search is enough because UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, and C2
    // occurs only as a lead byte in well-formed text. C2 85 is reported, while C2 A0, the no-break
    // space, is not.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F ||
            (byte == 0xC2 && i + 1 < text.size() &&
             static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The first matching row wins, so moving a row can change the answer for descriptions that fit
// several. The returned view points into the static table and stays valid after the description is
// gone.
std::optional<std::string_view> mapped_encoding_label(std::string_view description) {
    const std::string lower = unicode_lower(description);
    const auto contains = [&lower](std::string_view part) {
        return lower.find(part) != std::string::npos;
    };
    for (const LabelRule& rule : LABEL_RULES) {
        for (const auto& parts : rule.alternatives) {
            if (std::all_of(parts.begin(), parts.end(), contains)) {
                return rule.label;
            }
        }
    }
    return std::nullopt;
}

std::optional<WhatwgEncoding> encoding_of_description(const std::string& description) {
    const std::string lower = unicode_lower(description);
    const std::optional<std::string_view> mapped = mapped_encoding_label(description);
    // The order goes from the file's own spelling to the loosest reading. "Windows_1251" matches
    // no row of the table, but its fourth candidate is "windows-1251".
    const std::array<std::string, 6> candidates{
        description,
        lower,
        replaced(lower, '-', '_'),
        replaced(lower, '_', '-'),
        without_spaces(lower),
        mapped.has_value() ? std::string(*mapped) : std::string(),
    };
    for (const std::string& candidate : candidates) {
        // The last candidate is empty when no row matched, and the others are when the description
        // itself is.
        if (candidate.empty()) {
            continue;
        }
        if (std::optional<WhatwgEncoding> encoding = encoding_for_label(candidate)) {
            return encoding;
        }
    }
    return std::nullopt;
}

// The sources exclude each other: once a font has a map, codes missing from it do not fall through
// to the glyph texts or the declared encoding. The limit applies to the text before control
// characters are stripped, and stripping can only shorten it.
std::optional<std::string> decode_text_within(std::string_view bytes, const FontInfo* font,
                                              std::size_t max_bytes) {
    // A ToUnicode map hides cid_text even for codes it lacks; the two are not merged.
    const CodeMap* map = font == nullptr               ? nullptr
                         : font->to_unicode != nullptr ? font->to_unicode.get()
                                                       : font->cid_text.get();
    std::optional<std::string> text;
    if (map != nullptr) {
        text = decode_with_code_map(bytes, *map, max_bytes);
    } else if (font != nullptr && font->glyph_text != nullptr) {
        text = decode_with_glyph_text(bytes, *font->glyph_text, max_bytes);
    } else {
        text = [&] {
            if (font != nullptr && font->encoding.has_value()) {
                if (const std::optional<WhatwgEncoding> encoding =
                        remembered_encoding_of_description(*font->encoding)) {
                    // Decoding is strict, so bytes that do not fit the declared encoding go on to
                    // the best-effort guess.
                    if (std::optional<std::string> decoded =
                            decode_strict_with_bom(bytes, *encoding)) {
                        return *std::move(decoded);
                    }
                }
            }
            return decode_bytes_best_effort(bytes);
        }();
        // This branch can compare the size afterwards, because its output grows only in proportion
        // to the input, unlike text from a map.
        if (text->size() > max_bytes) {
            return std::nullopt;
        }
    }
    if (text.has_value()) {
        *text = strip_controls(*std::move(text));
    }
    return text;
}

std::string decode_text(std::string_view bytes, const FontInfo* font) {
    // No size exceeds npos, the largest size_t, so the result is never empty and may be
    // dereferenced.
    return *decode_text_within(bytes, font, std::string::npos);
}

std::string decode_bytes_best_effort(std::string_view bytes) {
    if (bytes.size() >= 2 && (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"))) {
        const bool little_endian = bytes[0] == '\xFF';
        // The mark itself is dropped. If nothing or an odd number of bytes follows it, the text is
        // empty.
        return strip_nul(decode_utf16_lossy(bytes.substr(2), little_endian).value_or(""));
    }
    std::size_t zeros_at_even = 0;
    std::size_t zeros_at_odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            ++(i % 2 == 0 ? zeros_at_even : zeros_at_odd);
        }
    }
    const std::size_t zeros = zeros_at_even + zeros_at_odd;
    // Latin text in UTF-16 has a zero in nearly every pair, and its side tells the byte order. For
    // 00 41 00 42 both zeros are at even positions, 3 * 2 >= 4 holds, and the text is read as
    // big-endian "AB"; a tie is read as big-endian too.
    if (bytes.size() >= 4 && bytes.size() % 2 == 0 && 3 * zeros >= bytes.size()) {
        const bool little_endian = zeros_at_odd > zeros_at_even;
        if (std::optional<std::string> text = decode_utf16_lossy(bytes, little_endian)) {
            std::string stripped = strip_nul(*std::move(text));
            // A reading that leaves only white space is rejected, and the bytes are then read as
            // UTF-8.
            if (!utf8::trim_white_space(stripped).empty()) {
                return stripped;
            }
        }
    }
    return strip_nul(repaired_utf8(bytes));
}

std::optional<std::string> decode_utf16_lossy(std::string_view bytes, bool little_endian) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unit_at = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (b << 8) | a : (a << 8) | b;
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t unit = unit_at(i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < bytes.size()) {
            const char32_t next = unit_at(i + 2);
            if (next >= 0xDC00 && next < 0xE000) {
                // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra
                // step of two skips the low half.
                utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Only the unpaired unit is replaced; the unit after it is still read on its own, so D800
        // 0041 becomes U+FFFD and "A".
        const bool surrogate = unit >= 0xD800 && unit < 0xE000;
        utf8::append(out, surrogate ? utf8::REPLACEMENT_CHARACTER : unit);
    }
    return out;
}

std::string strip_nul(std::string text) {
    std::erase(text, '\0');
    return text;
}

std::string strip_controls(std::string text) {
    // Text without control characters, the common case, is returned without being decoded or
    // copied.
    if (!holds_control(text)) {
        return text;
    }
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        const char32_t v = c.value;
        // Ill-formed sequences are not judged as controls and are copied byte for byte.
        const bool control = c.well_formed && ((v < 0x20 && v != '\t' && v != '\n' && v != '\r') ||
                                               (v >= 0x7F && v < 0xA0));
        if (!control) {
            kept.append(text, pos, c.length);
        }
        pos += c.length;
    }
    return kept;
}

}  // namespace razuvod::rag
