#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// The mark a token starts with when it starts a word, U+2581.
inline constexpr std::string_view WORD_START_MARKER = "\xE2\x96\x81";

// Token texts by id: the id of a token is its position.
using TokenTable = std::vector<std::string>;

// What a tokens-file line without any field becomes.
enum class BlankTokenLine {
    Skip,        // takes no id (the CTC model's files)
    EmptyToken,  // an empty token, so later lines keep their line positions as ids
};

// The token table of a tokens file's text: each line gives its first field (the first run of
// characters that are not Unicode white space); whatever follows (the id column) is ignored.
// Lines end at "\n", one "\r" before it is removed, and a final "\n" ends the last line.
TokenTable parse_token_table(std::string_view text, BlankTokenLine blank_lines);

// Reads the file whole and parses it; a read failure is returned.
Result<TokenTable> read_token_table(const std::filesystem::path& path, BlankTokenLine blank_lines,
                                    Location where = std::source_location::current());

// Appends a token's text to the running text. A token of at least three bytes that begins with
// the word marker "▁" starts a word: one space first unless the text is empty, then the token
// without its marker. Any other token is appended unchanged.
void append_token_text(std::string& text, std::string_view token);

}  // namespace razuvod::engine
