/*
 * Checks how the bytes of a PDF string become UTF-8 text. Decoding goes through a font's ToUnicode
 * map, collection map or glyph-name table where it has one, then through its declared encoding,
 * and last through a guess between UTF-16 and UTF-8. The later tests cover what feeds the
 * glyph-name table: names turned into text, the encodings built into Type 1 and CFF font programs,
 * and the rules that combine them with a font dictionary's differences.
 */
#include "rag/ingest/pdf_string_decoding.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "rag/ingest/cff_builtin_encoding.hpp"

#include "rag/ingest/glyph_list.hpp"
#include "rag/ingest/simple_font_text.hpp"
#include "rag/ingest/type1_builtin_encoding.hpp"
#include "test_paths.hpp"

namespace razuvod::rag {
namespace {

// The bytes are a std::string so that a case can hold NULs. Those cases pass an explicit length,
// since a plain literal would end at its first NUL.
struct BytesCase {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(DecodeBytesBestEffort, RecognisesUtf16WithAndWithoutAMarkElseUtf8) {
    // After a mark, an odd number of bytes gives no text at all, not even the complete "H".
    // Without a mark, an odd length rules out UTF-16. NULs are dropped from the result. An
    // unpaired surrogate becomes one U+FFFD and the "A" after it is kept; that literal is split
    // because "A" would otherwise be read as part of the hex escape.
    const BytesCase cases[] = {
        {"nothing", "", ""},
        {"big-endian mark", std::string("\xFE\xFF\0H\0i", 6), "Hi"},
        {"little-endian mark", std::string("\xFF\xFEH\0i\0", 6), "Hi"},
        {"big-endian mark alone", "\xFE\xFF", ""},
        {"big-endian mark and an odd count", std::string("\xFE\xFF\0H\0", 5), ""},
        {"little-endian without a mark", std::string("H\0i\0", 4), "Hi"},
        {"big-endian without a mark", std::string("\0H\0i", 4), "Hi"},
        {"odd length is UTF-8", std::string("A\0B", 3), "AB"},
        {"NULs only", std::string(4, '\0'), ""},
        {"UTF-8 with a bad byte", "caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
        {"unpaired surrogate", std::string("\xFE\xFF\xD8\x3D\x00\x41", 6),
         "\xEF\xBF\xBD"
         "A"},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_bytes_best_effort(c.bytes), c.text);
    }
}

TEST(DecodeText, UsesTheToUnicodeMapPairwiseThenByByte) {
    FontInfo font;
    // One-byte and two-byte codes share this map, keyed by their number. The seven bytes below are
    // read as 0x0001, 0x0002 and 0x0003, and then the single byte 0x41, which gives "X".
    font.to_unicode = std::make_shared<const CodeMap>(
        CodeMap{{0x0001, "日"}, {0x0002, "本"}, {0x41, "X"}, {0x0003, ""}});
    // An odd last byte is looked up as a one-byte code; an empty entry counts as found; an
    // unmapped pair is taken as UTF-8.
    EXPECT_EQ(decode_text(std::string("\0\x01\0\x02\0\x03"
                                      "A",
                                      7),
                          &font),
              "日本X");
    EXPECT_EQ(decode_text("zz", &font), "zz");
    EXPECT_EQ(decode_text("", &font), "");
    // The map wins over a declared encoding.
    font.encoding = "WinAnsiEncoding";
    // With WinAnsiEncoding alone, both bytes would be control characters and leave no text.
    EXPECT_EQ(decode_text(std::string("\0\x01", 2), &font), "日");
}

TEST(DecodeText, StopsOnceTheTextPassesItsBound) {
    FontInfo font;
    // The pair 0x0101 is not in the map, so each byte is looked up alone. 1000 bytes thus grow to
    // 1000 times 1000 letters, which is why the bound applies to the text and not to the input.
    font.to_unicode = std::make_shared<const CodeMap>(CodeMap{{0x01, std::string(1000, 'a')}});
    const std::string shown(1000, '\x01');
    EXPECT_EQ(decode_text_within(shown, &font, 1'000'000), std::string(1'000'000, 'a'));
    // The bound itself is still allowed. One byte less gives no value instead of a shortened text.
    EXPECT_EQ(decode_text_within(shown, &font, 999'999), std::nullopt);
    // The bound also holds without a font, where no map makes the text grow.
    EXPECT_EQ(decode_text_within("abc", nullptr, 2), std::nullopt);
    EXPECT_EQ(decode_text_within("abc", nullptr, 3), "abc");
}

TEST(DecodeText, ACollectionMapServesAFontWithoutToUnicodeMap) {
    FontInfo font;
    font.encoding = "Identity-H";
    // Under Identity-H the two bytes 0C D4 are the character id 0x0CD4 itself, which is the key of
    // this map.
    font.cid_text = std::make_shared<const CodeMap>(CodeMap{{0x0CD4, "日"}});
    EXPECT_EQ(decode_text("\x0C\xD4", &font), "日");
    font.to_unicode = std::make_shared<const CodeMap>(CodeMap{{0x0CD4, "X"}});
    EXPECT_EQ(decode_text("\x0C\xD4", &font), "X");
}

struct EncodingCase {
    const char* encoding;
    std::string bytes;
    std::string text;
};

TEST(DecodeText, DecodesUnderTheDeclaredEncodingElseBestEffort) {
    const EncodingCase cases[] = {
        {"90ms-RKSJ-H", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
        {"WinAnsiEncoding", "caf\xE9", "café"},
        {"EUC-JP", "\xC6\xFC\xCB\xDC", "日本"},
        // A label of the standard as it stands.
        {"Shift_JIS", "\x8A\xBF\x8E\x9A", "漢字"},
        // No usable label: best effort reads UTF-16 without a mark.
        {"Identity-H", std::string("\0H\0i", 4), "Hi"},
        // Malformed under Shift_JIS (a lead byte at the end): best effort.
        {"90ms-RKSJ-H", "ok\x93", "ok\xEF\xBF\xBD"},
        // A mark selects its own decoder.
        {"WinAnsiEncoding", std::string("\xFE\xFF\0A", 4), "A"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.encoding);
        FontInfo font;
        font.encoding = c.encoding;
        EXPECT_EQ(decode_text(c.bytes, &font), c.text);
    }
    // A null font is allowed and means best effort, as does a font with no encoding below.
    EXPECT_EQ(decode_text(std::string("\0H\0i", 4), nullptr), "Hi");
    const FontInfo bare;
    EXPECT_EQ(decode_text(std::string("a\0b", 3), &bare), "ab");
}

TEST(MappedEncodingLabel, TakesTheFirstMatchingRow) {
    // A row matches on a part of the description, as "RKSJ" in the middle of a CMap name shows, so
    // the order of the rows decides when several fit.
    const std::pair<const char*, const char*> rows[] = {
        {"90ms-RKSJ-H", "shift-jis"},
        {"Shift-JIS", "shift-jis"},
        {"SJIS", "shift-jis"},
        {"EUC-JP", "euc-jp"},
        {"eucjp-ms", "euc-jp"},
        {"UniJIS-UCS2-H", "iso-2022-jp"},
        {"ISO-2022-JP", "iso-2022-jp"},
        {"GB2312", "gbk"},
        {"GBK-EUC-H", "gbk"},
        {"GB18030", "gb18030"},
        {"Big-5", "big5"},
        {"EUC-KR", "euc-kr"},
        {"CP1251", "windows-1251"},
        {"KOI8R", "koi8-r"},
        {"windows-1256", "windows-1256"},
        {"ISO-8859-6", "iso-8859-6"},
        {"WinAnsiEncoding", "windows-1252"},
        {"Latin1", "iso-8859-1"},
        {"latin2", "iso-8859-2"},
        {"ISO-8859-5", "iso-8859-5"},
        {"ISO-8859-7", "iso-8859-7"},
        {"ISO-8859-8", "iso-8859-8"},
        {"latin5", "iso-8859-9"},
        {"latin9", "iso-8859-15"},
        // Row 13 comes first: "iso-8859-15" contains "iso-8859-1".
        {"ISO-8859-15", "iso-8859-1"},
    };
    for (const auto& [description, label] : rows) {
        SCOPED_TRACE(description);
        EXPECT_EQ(mapped_encoding_label(description), std::optional<std::string_view>(label));
    }
    // No label means that decoding goes on to best effort, unless the font has a map or a
    // glyph-name table.
    EXPECT_EQ(mapped_encoding_label("Identity-H"), std::nullopt);
    EXPECT_EQ(mapped_encoding_label("MacRomanEncoding"), std::nullopt);
}

TEST(DecodeText, ResolvesMappedLabelsThroughTheStandardTable) {
    // "iso-8859-1" is windows-1252 (0x80 is the euro sign); "latin5" is windows-1254.
    FontInfo latin1;
    // The encoding may be the description of a whole dictionary; the label is found from the name
    // inside it.
    latin1.encoding = "Latin1 Differences [ 1 /a ]";
    EXPECT_EQ(decode_text("\x80", &latin1), "€");
    FontInfo latin5;
    latin5.encoding = "latin5";
    // Byte 0xFD tells the two tables apart: windows-1252 has "ý" there.
    EXPECT_EQ(decode_text("\xFD", &latin5), "ı");
}

TEST(DecodeText, LeavesOutTheControlCharactersAFontCannotMap) {
    // The codes of a TeX font's ligatures, read without its glyph names, and C1 controls of a
    // legacy decoding; white space stays.
    EXPECT_EQ(decode_text("speci\x0c"
                          "ed Ho\x0bmann \x02le\x7F",
                          nullptr),
              "specied Homann le");
    // Tab, line feed and carriage return stay, while the form feed 0x0C above is dropped like the
    // other controls.
    EXPECT_EQ(decode_text("a\tb\nc\rd", nullptr), "a\tb\nc\rd");
    FontInfo latin1;
    latin1.encoding = "ISO-8859-2";
    // ISO-8859-2 turns 0x85 into a C1 control, so the filter has to look at the decoded text and
    // not only at low bytes.
    EXPECT_EQ(decode_text("x\x85y", &latin1), "xy");
    FontInfo mapped;
    // The filter also covers what a ToUnicode map yields: code 1 maps to U+0001 and disappears,
    // code 2 gives "z".
    mapped.to_unicode = std::make_shared<const CodeMap>(CodeMap{{0x01, "\x01"}, {0x02, "z"}});
    EXPECT_EQ(decode_text("\x01\x02", &mapped), "z");
}

TEST(DecodeText, ReadsASimpleFontsCodesThroughItsGlyphNames) {
    // The table is indexed by the byte value, and an entry not set stays empty.
    auto glyph_text = std::make_shared<SimpleFontText>();
    (*glyph_text)[0x0C] = "fi";
    (*glyph_text)['e'] = "e";
    (*glyph_text)[0] = "−";
    FontInfo font;
    font.glyph_text = glyph_text;
    // The glyph names win over the best-effort guess; a code without a name is left out.
    font.encoding = "Differences [ 12 /fi ]";
    // Code 0 has a name here and gives the minus sign, so NULs must not be stripped before the
    // lookup. "q" has no entry and is left out.
    EXPECT_EQ(decode_text(std::string("\x0c"
                                      "e\0q",
                                      4),
                          &font),
              "fie−");
    // Ten codes give "fi" ten times, 20 bytes, which passes the bound of 19 although the input has
    // only 10.
    EXPECT_EQ(decode_text_within(std::string(10, '\x0c'), &font, 19), std::nullopt);
}

TEST(GlyphNameText, ReadsNamesByTheGlyphListsRules) {
    // "uni" takes groups of four upper-case hex digits, so uni00410042 is two characters, while
    // "u" takes one code point. Lower-case digits, a surrogate and a value past 10FFFF are
    // refused. A name without a known text gives no value, which differs from an empty text.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"A", "A"},
        {"aacute", "á"},
        {"arrowdblright", "⇒"},
        {"plusminus", "±"},
        // Ligatures give their letters, also as components.
        {"fi", "fi"},
        {"ffi", "ffi"},
        {"f_f_i", "ffi"},
        // The part after a period is no part of the name.
        {"a.sc", "a"},
        {"uni010D", "č"},
        {"uni00410042", "AB"},
        {"u1F600", "😀"},
        {"uni010d", std::nullopt},
        {"uniD800", std::nullopt},
        {"u110000", std::nullopt},
        {"g123", std::nullopt},
        {".notdef", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(glyph_name_text(name), text);
    }
}

TEST(Type1BuiltinEncoding, ReadsTheEncodingOfTheClearTextPart) {
    // Only the "dup code /name put" entries up to the closing def count, so codes 66 and 67 stay
    // empty. "65/A" needs no space, and code 300 is skipped because the table has 256 entries.
    const std::optional<BuiltinEncoding> listed = type1_builtin_encoding(
        "%!PS-AdobeFont-1.0: CMR10\n/FontName /CMR10 def\n/Encoding 256 array\n"
        "0 1 255 {1 index exch /.notdef put} for\ndup 12 /fi put\ndup 65/A put\n"
        "dup 300 /x put\nreadonly def\ndup 66 /B put\ncurrentfile eexec\ndup 67 /C put");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)[12], "fi");
    EXPECT_EQ((*listed)[65], "A");
    EXPECT_EQ((*listed)[66], "");
    EXPECT_EQ((*listed)[67], "");
    const std::optional<BuiltinEncoding> standard =
        type1_builtin_encoding("/FontName /Times def /Encoding StandardEncoding def");
    ASSERT_TRUE(standard.has_value());
    // StandardEncoding has the curly quote at 0x27, where ASCII has the straight one.
    EXPECT_EQ((*standard)[0x27], "quoteright");
    // The search ends at eexec, where the encrypted part begins, so an /Encoding after it is not
    // found.
    EXPECT_EQ(type1_builtin_encoding("/FontName /X def currentfile eexec /Encoding"), std::nullopt);
}

// The program of tests/fixtures/make_documents.py: letters, ligatures and curly quotes through a
// custom encoding and charset, "f_f" from the program's string index.
TEST(CffBuiltinEncoding, ReadsTheEncodingThroughTheCharsetAndStopsAtTheProgramsEnd) {
    // The font program is binary, so it is read without any translation of line ends.
    std::ifstream in(std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "documents/cff_text.cff",
                     std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), {});
    const std::optional<BuiltinEncoding> encoding = cff_builtin_encoding(program);
    ASSERT_TRUE(encoding.has_value());
    EXPECT_EQ((*encoding)[1], "fi");
    EXPECT_EQ((*encoding)[2], "fl");
    EXPECT_EQ((*encoding)[3], "quotedblleft");
    EXPECT_EQ((*encoding)[4], "quotedblright");
    EXPECT_EQ((*encoding)[5], "f_f");
    EXPECT_EQ((*encoding)[' '], "space");
    EXPECT_EQ((*encoding)['q'], "q");
    EXPECT_EQ((*encoding)[0], "");
    // A program cut anywhere names no glyph wrongly.
    for (std::size_t size = 0; size < program.size(); ++size) {
        const std::optional<BuiltinEncoding> cut = cff_builtin_encoding(program.substr(0, size));
        // A cut program may give no encoding or one with gaps. Only the names it does give are
        // compared with those of the whole program.
        for (std::size_t code = 0; cut.has_value() && code < cut->size(); ++code) {
            if (!(*cut)[code].empty()) {
                ASSERT_EQ((*cut)[code], (*encoding)[code]) << size << " bytes, code " << code;
            }
        }
    }
    EXPECT_EQ(cff_builtin_encoding("%!PS-AdobeFont-1.0"), std::nullopt);
}

TEST(SimpleFontText, TakesTheDifferencesOverTheBaseEncoding) {
    BuiltinEncoding builtin;
    builtin[2] = "fi";
    // Differences win over the base. Without a base, a dictionary falls back to the font program's
    // encoding if there is one, else to StandardEncoding, which is why 0x27 is straight in the
    // third case and curly in the second. WinAnsiEncoding without a dictionary gives no table.
    const struct {
        const char* name;
        SimpleFontEncoding encoding;
        // The text of codes 1, 2, 0x27 and 0x8E; "none" for no table.
        std::string texts;
    } cases[] = {
        {"differences over a base",
         {.dictionary = true, .base = "WinAnsiEncoding", .differences = {{1, "aacute"}}},
         "á||'|Ž"},
        {"a dictionary without base over StandardEncoding",
         {.dictionary = true, .differences = {{2, "zcaron"}}},
         "|ž|’|"},
        {"a dictionary without base over the program's encoding",
         {.dictionary = true, .differences = {{1, "A"}}, .builtin = builtin},
         "A|fi|'|"},
        {"MacRomanEncoding", {.base = "MacRomanEncoding"}, "||'|é"},
        // A code without a name keeps its byte where that is printable ASCII.
        {"no encoding: the program's", {.builtin = builtin}, "|fi|'|"},
        {"WinAnsiEncoding by name reads as windows-1252", {.base = "WinAnsiEncoding"}, "none"},
        {"neither encoding nor program", {}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const SimpleFontText> text = simple_font_text(c.encoding);
        // A null result means no table, so it is tested before any code is looked up.
        EXPECT_EQ(text == nullptr
                      ? "none"
                      : (*text)[1] + "|" + (*text)[2] + "|" + (*text)[0x27] + "|" + (*text)[0x8E],
                  c.texts);
    }
}

TEST(Utf16AndNul, DecodeLossilyAndStripNul) {
    // A single byte is no UTF-16 unit, so there is no value at all, whereas a bad unit only
    // becomes U+FFFD.
    EXPECT_EQ(decode_utf16_lossy("\xD8", false), std::nullopt);
    // The flag selects little-endian: 3D D8 00 DE is the pair D83D DE00, which is U+1F600.
    EXPECT_EQ(decode_utf16_lossy(std::string("\x3D\xD8\x00\xDE", 4), true), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decode_utf16_lossy(std::string("\xDC\x00", 2), false), "\xEF\xBF\xBD");
    EXPECT_EQ(strip_nul(std::string("a\0b\0", 4)), "ab");
}

}  // namespace
}  // namespace razuvod::rag
