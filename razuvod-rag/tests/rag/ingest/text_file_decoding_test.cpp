// Text file decoding over the generated texts of tests/fixtures/make_documents.py and byte
// tables; ICU does the detection and the legacy decoding.
#include "rag/ingest/text_file_decoding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "error_stack/error_object.hpp"
#include "rag/ingest/text_decode_error.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {

void PrintTo(const DecodedText& decoded, std::ostream* out) {
    *out << "{\"" << decoded.text << "\", " << decoded.label << "}";
}

namespace {

using test_support::ok;

const std::filesystem::path TEXTS = std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "documents/text";

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
    std::string label;
};

TEST(DecodeTextBytes, AdoptsUtf8TheMarksAndTheDetectedEncoding) {
    const DecodeCase cases[] = {
        {"empty", "", "", "utf-8"},
        {"ascii", "plain ASCII text\n", "plain ASCII text\n", "utf-8"},
        {"utf-8", "議事録", "議事録", "utf-8"},
        {"utf-8 mark alone", "\xEF\xBB\xBF", "", "utf-8-bom"},
        {"utf-8 mark", "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", "utf-8-bom"},
        {"utf-16le mark alone", "\xFF\xFE", "", "utf-16le-bom"},
        {"utf-16le", std::string("\xFF\xFEH\0i\0", 6), "Hi", "utf-16le-bom"},
        {"utf-16be", std::string("\xFE\xFF\0H\0i", 6), "Hi", "utf-16be-bom"},
        // Only the first mark is taken off.
        {"utf-16le second mark", std::string("\xFF\xFE\xFF\xFEH\0", 6), "\uFEFFH", "utf-16le-bom"},
        {"utf-16be pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80",
         "utf-16be-bom"},
        {"two Shift_JIS kanji", "\x8A\xBF\x8E\x9A", "漢字", "Shift_JIS"},
        {"seven-bit ISO-2022-JP", "\x1B$B4A;z\x1B(B", "漢字", "ISO-2022-JP"},
        {"an escape that designates no kanji", "\x1B[1mbold", "\x1B[1mbold", "utf-8"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(decode_text_bytes_with_encoding(c.bytes)), (DecodedText{c.text, c.label}));
    }
}

// Characters outside the Basic Multilingual Plane all through a long text, so that their
// surrogate pairs fall on every offset, also across the decoder's buffers.
TEST(DecodeTextBytes, KeepsEverySurrogatePairOfALongText) {
    constexpr std::size_t PAIRS = 40000;
    std::string little = "\xFF\xFE";
    std::string big = "\xFE\xFF";
    std::string text;
    for (std::size_t i = 0; i < PAIRS; ++i) {
        // "a" now and then shifts the pairs by one unit.
        if (i % 1000 == 0) {
            little += std::string("a\0", 2);
            big += std::string("\0a", 2);
            text += "a";
        }
        little += std::string("\x3D\xD8\x00\xDE", 4);
        big += std::string("\xD8\x3D\xDE\x00", 4);
        text += "\xF0\x9F\x98\x80";
    }
    EXPECT_TRUE(ok(decode_text_bytes_with_encoding(little)) == (DecodedText{text, "utf-16le-bom"}));
    EXPECT_TRUE(ok(decode_text_bytes_with_encoding(big)) == (DecodedText{text, "utf-16be-bom"}));
}

// The text in UTF-16 without a byte-order mark.
std::string utf16(std::u16string_view text, bool little_endian) {
    std::string bytes;
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

TEST(DecodeTextBytes, TakesGuessesOnlyWhereTheirDecoderAcceptsTheBytes) {
    constexpr std::u16string_view NOTES =
        u"Minutes of the planning committee.\nThe budget was approved by all members.\n";
    constexpr std::string_view NOTES_UTF8 =
        "Minutes of the planning committee.\nThe budget was approved by all members.\n";
    constexpr std::u16string_view MINUTES =
        u"会議の議事録です。\n予算は全員の賛成で承認されました。\n次回は来週の月曜日です。\n";
    constexpr std::string_view MINUTES_UTF8 =
        "会議の議事録です。\n予算は全員の賛成で承認されました。\n次回は来週の月曜日です。\n";
    constexpr std::u16string_view LATIN =
        u"Le comité a approuvé le budget. Prochaine réunion : lundi à 9 h, café compris.\n";
    constexpr std::string_view LATIN_UTF8 =
        "Le comité a approuvé le budget. Prochaine réunion : lundi à 9 h, café compris.\n";
    const DecodeCase cases[] = {
        // UTF-16 without a mark, which windows-1252 would take as text full of NULs, told by the
        // NULs of its line breaks and spaces; in ASCII it is valid UTF-8 too.
        {"utf-16le without a mark", utf16(MINUTES, true), std::string(MINUTES_UTF8), "UTF-16LE"},
        {"utf-16be without a mark", utf16(MINUTES, false), std::string(MINUTES_UTF8), "UTF-16BE"},
        {"latin utf-16be", utf16(LATIN, false), std::string(LATIN_UTF8), "UTF-16BE"},
        {"ascii utf-16le", utf16(NOTES, true), std::string(NOTES_UTF8), "UTF-16LE"},
        {"ascii utf-16be", utf16(NOTES, false), std::string(NOTES_UTF8), "UTF-16BE"},
        // Bytes of 80-9F, which the standard's EUC-JP decoder refuses.
        {"windows-1252 punctuation",
         "The price is \x80"
         "5 \x93"
         "as agreed\x94, or so they say\x85 Let\x92s see.\n",
         "The price is €5 “as agreed”, or so they say… Let’s see.\n", "windows-1252"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(decode_text_bytes_with_encoding(c.bytes)), (DecodedText{c.text, c.label}));
    }
}

// The line `count` times.
std::string repeated(std::string_view line, std::size_t count) {
    std::string out;
    out.reserve(line.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += line;
    }
    return out;
}

// Bytes that read as text in more than one way: a stray NUL makes no UTF-8 text UTF-16, a
// Japanese guess needs comparable confidence and text that reads as Japanese, and the byte order
// of UTF-16 without a mark is the one whose text keeps to its scripts.
TEST(DecodeTextBytes, ReadsAmbiguousBytesInTheEncodingTheyWereWrittenIn) {
    constexpr std::string_view NOTES_WITH_NUL("Meeting notes: budget review, Monday!!\n\0", 40);
    constexpr std::string_view MINUTES_WITH_NUL("会議の議事録です。xy\0", 30);
    constexpr std::u16string_view MINUTES =
        u"会議の議事録です。予算は全員の賛成で承認されました。次回は来週の月曜日です。";
    constexpr std::string_view MINUTES_UTF8 =
        "会議の議事録です。予算は全員の賛成で承認されました。次回は来週の月曜日です。";
    const std::string manual = repeated(
        "Memcheck isn\x92t slow, but Valgrind\x92s other tools are faster. A program that "
        "doesn\x92t free its memory leaks it, and the tool\x92s report says where.\n",
        20);
    std::string manual_utf8 = manual;
    for (std::size_t at; (at = manual_utf8.find('\x92')) != std::string::npos;) {
        manual_utf8.replace(at, 1, "’");
    }
    const DecodeCase cases[] = {
        {"a stray NUL after ASCII", std::string(NOTES_WITH_NUL), std::string(NOTES_WITH_NUL),
         "utf-8"},
        {"a stray NUL after Japanese", std::string(MINUTES_WITH_NUL), std::string(MINUTES_WITH_NUL),
         "utf-8"},
        {"windows-1252 whose only non-ASCII is ’", manual, manual_utf8, "windows-1252"},
        {"utf-16le Japanese without ASCII", utf16(MINUTES, true), std::string(MINUTES_UTF8),
         "UTF-16LE"},
        {"utf-16be Japanese without ASCII", utf16(MINUTES, false), std::string(MINUTES_UTF8),
         "UTF-16BE"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(decode_text_bytes_with_encoding(c.bytes)), (DecodedText{c.text, c.label}));
    }
}

TEST(LooksBinary, CountsControlAndReplacementCharacters) {
    const struct {
        const char* name;
        std::string text;
        bool binary;
    } cases[] = {
        {"text with white space", "line one\n\tline two\r\n\f", false},
        {"one control in ten characters", std::string("abcdefghi\x01"), false},
        {"two in ten", std::string("abcdefgh\x01\0", 10), true},
        {"a program's bytes",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                     16),
         true},
        {"C1 controls", "ab\u0081\u008D", true},
        {"replacement characters", "ab\uFFFD\uFFFD", true},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_binary(c.text), c.binary) << c.name;
    }
    EXPECT_EQ(without_nul(std::string("a\0b\0", 4)), "ab");
}

TEST(DecodeTextBytes, ReadsEachLegacyEncodingUnderItsStandardName) {
    for (const char* label :
         {"Shift_JIS", "EUC-JP", "ISO-2022-JP", "windows-1252", "gb18030", "Big5", "EUC-KR"}) {
        SCOPED_TRACE(label);
        const std::string bytes = slurp(TEXTS / (std::string(label) + ".txt"));
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(ok(decode_text_bytes_with_encoding(bytes)),
                  (DecodedText{slurp(TEXTS / (std::string(label) + ".expected")), label}));
    }
}

// Each file repeated to 2 MiB, many of the decoder's buffers, reads as the file does. (Seven-bit
// ISO-2022-JP is told apart before detection.)
TEST(DecodeTextBytes, ReadsEachLegacyEncodingOfALargeFileUnderItsStandardName) {
    for (const char* label : {"Shift_JIS", "EUC-JP", "windows-1252", "gb18030", "Big5", "EUC-KR"}) {
        SCOPED_TRACE(label);
        const std::string bytes = slurp(TEXTS / (std::string(label) + ".txt"));
        ASSERT_FALSE(bytes.empty());
        const std::size_t copies = 2 * 1024 * 1024 / bytes.size() + 1;
        const DecodedText decoded = ok(decode_text_bytes_with_encoding(repeated(bytes, copies)));
        EXPECT_EQ(decoded.label, label);
        EXPECT_TRUE(decoded.text ==
                    repeated(slurp(TEXTS / (std::string(label) + ".expected")), copies));
    }
}

// The generated table of tests/fixtures/make_text_cases.py: sentences of each language in the
// legacy encodings their texts come in and in UTF-16 without a mark, short and long, the hard
// characters of Japanese (Greek, Cyrillic, Roman numerals, half-width katakana) first. Every
// case reads as the sentences it was written from, but those no guess here tells apart: ICU's
// detector has no recogniser of Thai, and names Greek without C1 bytes ISO-8859-7, where only
// windows-1253 has Ά at A2; a short line of kanji alone is as good GB18030 as EUC-JP; and a short
// line of UTF-16 without ASCII, whose units hold no NUL and few bytes below 20h, reads as text in
// a single-byte encoding too.
TEST(DecodeTextBytes, ReadsTheGeneratedTableOfLanguagesAndEncodings) {
    const std::set<std::string, std::less<>> beyond_detection = {
        "th.cp874.short",
        "th.cp874.long",
        "el.cp1253.long",
        "ja-kanji.euc_jp.short",
        "ja-greek.utf-16-be.short",
        "ja-angstrom.utf-16-le.short",
        "ja-angstrom.utf-16-be.short",
        "ja-circled.utf-16-le.short",
        "ja-circled.utf-16-be.short",
        "ja-kanji.utf-16-be.short",
    };
    const std::filesystem::path folder =
        std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "documents/text_cases";
    std::ifstream index(folder / "cases.tsv");
    std::size_t cases = 0;
    std::size_t wrong = 0;
    for (std::string line; std::getline(index, line); ++cases) {
        const std::string name = line.substr(0, line.find('\t'));
        const std::string written_in = line.substr(name.size() + 1);
        const Result<DecodedText> decoded =
            decode_text_bytes_with_encoding(slurp(folder / (name + ".bytes")));
        const std::string expected = slurp(folder / (name + ".expected"));
        if ((!decoded.has_value() || decoded->text != expected) &&
            !beyond_detection.contains(name)) {
            ++wrong;
            ADD_FAILURE() << name << " written in " << written_in << " read as "
                          << (decoded.has_value() ? decoded->label : decoded.error().to_string());
        }
    }
    EXPECT_GT(cases, 100U);
    EXPECT_EQ(wrong, 0U) << "of " << cases;
}

struct FailureCase {
    const char* name;
    std::string bytes;
    TextDecodeError::Kind kind;
    std::string text;
    std::string debug;
};

TEST(DecodeTextBytes, FailsOnTheFirstMalformedSequence) {
    const FailureCase cases[] = {
        {"utf-16le odd byte", std::string("\xFF\xFEH\0i", 5), TextDecodeError::Kind::Utf16LeBom,
         "UTF-16LE BOM付きテキストのデコードに失敗しました", "Utf16LeBom"},
        {"utf-16be unpaired high surrogate", std::string("\xFE\xFF\xD8\x3D\0A", 6),
         TextDecodeError::Kind::Utf16BeBom, "UTF-16BE BOM付きテキストのデコードに失敗しました",
         "Utf16BeBom"},
        {"utf-16be surrogate at the end", "\xFE\xFF\xD8\x3D", TextDecodeError::Kind::Utf16BeBom,
         "UTF-16BE BOM付きテキストのデコードに失敗しました", "Utf16BeBom"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<DecodedText> result = decode_text_bytes_with_encoding(c.bytes);
        ASSERT_FALSE(result.has_value());
        const auto* error = downcast<TextDecodeError>(result.error().error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(result.error().to_string(), c.text + "\n");
        std::string debug;
        error->write_debug(debug);
        EXPECT_EQ(debug, c.debug);
    }
}

TEST(DecodeTextBytes, AUtf8MarkBeforeInvalidBytesFailsUnderTheDetectedName) {
    // The mark makes the decoder UTF-8 in the detection step, whatever the guess.
    const Result<DecodedText> result =
        decode_text_bytes_with_encoding("\xEF\xBB\xBF\x93\xFA\x96\x7B\x8C\xEA");
    ASSERT_FALSE(result.has_value());
    const auto* error = downcast<TextDecodeError>(result.error().error());
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->kind(), TextDecodeError::Kind::DetectedEncoding);
    EXPECT_FALSE(error->encoding().empty());
    EXPECT_EQ(result.error().to_string(),
              error->encoding() + " と推定しましたが、デコードに失敗しました\n");
    std::string debug;
    error->write_debug(debug);
    EXPECT_EQ(debug, "DetectedEncoding { encoding: \"" + error->encoding() + "\" }");
}

TEST(ReadTextFile, DecodesTheFileAndReportsReadFailures) {
    EXPECT_EQ(ok(read_text_file_with_encoding(TEXTS / "Shift_JIS.txt")).label, "Shift_JIS");

    const test_support::TempDir dir("text-file");
    const Result<DecodedText> missing = read_text_file_with_encoding(dir.path() / "missing.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().to_string().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(read_text_file_with_encoding(dir.path()).has_value());
}

TEST(ReadTextFile, RefusesAFileOverTheLimitNamingIt) {
    const test_support::TempDir dir("text-file");
    const std::filesystem::path big = dir.path() / "big.txt";
    // A sparse file: nothing is written.
    std::ofstream(big).close();
    std::filesystem::resize_file(big, TEXT_FILE_LIMIT_BYTES + 1);
    const Result<DecodedText> result = read_text_file_with_encoding(big);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().to_string().find("64 MiB"), std::string::npos)
        << result.error().to_string();

    std::filesystem::resize_file(big, TEXT_FILE_LIMIT_BYTES);
    EXPECT_TRUE(read_text_file_with_encoding(big).has_value());
}

}  // namespace
}  // namespace razuvod::rag
