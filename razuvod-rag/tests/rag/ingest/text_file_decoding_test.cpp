// Text file decoding over the generated texts of tests/fixtures/make_documents.py and byte
// tables; ICU does the detection and the legacy decoding.
#include "rag/ingest/text_file_decoding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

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
