#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// A text file's content as UTF-8 (without a byte-order mark) and the label of the encoding it
// was read in: "utf-8-bom", "utf-8", "utf-16le-bom", "utf-16be-bom" or a legacy encoding's name
// as the WHATWG Encoding Standard spells it ("Shift_JIS", "EUC-JP", "windows-1252", …).
struct DecodedText {
    std::string text;
    std::string label;

    bool operator==(const DecodedText&) const = default;
};

// The largest text file that is read.
inline constexpr std::uint64_t TEXT_FILE_LIMIT_BYTES = 64ull * 1024 * 1024;

// Reads the whole file and decodes it with decode_text_bytes_with_encoding. A file over
// TEXT_FILE_LIMIT_BYTES is refused with an error naming the limit.
Result<DecodedText> read_text_file_with_encoding(const std::filesystem::path& path);

// Decodes strictly: one malformed sequence under the adopted encoding fails the whole input with
// a TextDecodeError, so no text with substituted characters comes from here. UTF-8 (after an
// optional mark) first, then the UTF-16 marks, then a guess of the character-set detector with
// a Japanese bias (charset_detection.hpp). Valid UTF-8 that designates the kanji set of
// ISO-2022-JP and decodes under it is ISO-2022-JP, not the escape sequences as text. UTF-16
// without a mark is taken where NULs on one side of the two-byte units stand for its ASCII, or
// where the UTF-8 or the guessed reading is mostly C0 controls and the UTF-16 reading, in either
// byte order, is text that keeps to its scripts.
Result<DecodedText> decode_text_bytes_with_encoding(std::string_view bytes);

// The share of a decoded text's characters that are control characters (other than white space)
// or replacement characters past which it is binary data, not text.
inline constexpr double BINARY_CONTROL_SHARE = 0.10;

// Whether decoded text is binary data: more than BINARY_CONTROL_SHARE of its characters are C0
// or C1 controls other than white space, or U+FFFD. A program saved as .txt decodes as
// windows-1252 without error, but it is no text.
bool looks_binary(std::string_view text);

// The text without U+0000, which no full-text index takes inside a word.
std::string without_nul(std::string text);

}  // namespace razuvod::rag
