/*
 * Reads a tokens file into a table indexed by token id, and joins token texts back into words. The
 * file is loaded whole, cut into lines, and the first field of each line becomes the next entry,
 * so the treatment of blank lines decides which ids later tokens get.
 */
#include "services/ort/common/token_table.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

// The first run of non-white-space characters of a line; empty when there is none.
std::string_view first_field(std::string_view line) {
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < line.size()) {
        // Decoding whole characters lets white space beyond ASCII end a field as well. The
        // position advances by the decoded length, so it stays on character starts.
        const utf8::Decoded decoded = utf8::decode_at(line, pos, utf8::IllFormed::EachByte);
        if (utf8::is_white_space(decoded.value)) {
            if (start != std::string_view::npos) {
                return line.substr(start, pos - start);
            }
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += decoded.length;
    }
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

}  // namespace

TokenTable parse_token_table(std::string_view text, BlankTokenLine blank_lines) {
    TokenTable tokens;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) {
            line.remove_suffix(1);
        }
        const std::string_view field = first_field(line);
        // For the lines "a", "" and "b", skipping gives b the id 1, while keeping an empty token
        // gives it the id 2.
        if (field.empty() && blank_lines == BlankTokenLine::Skip) {
            continue;
        }
        tokens.emplace_back(field);
    }
    return tokens;
}

Result<TokenTable> read_token_table(const std::filesystem::path& path, BlankTokenLine blank_lines,
                                    Location where) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // The stream may fail without setting errno, so a missing file is assumed then and the
        // error never carries code 0.
        const int error = errno != 0 ? errno : ENOENT;
        return std::unexpected(to_error_stack(IoError::from_errno(error), where));
    }
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file marks only the output stream as failed, not this one, so it yields an empty
    // table rather than an error.
    if (file.bad()) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::io_error)), where));
    }
    return parse_token_table(text.str(), blank_lines);
}

void append_token_text(std::string& text, std::string_view token) {
    if (token.size() >= WORD_START_MARKER.size() && token.starts_with(WORD_START_MARKER)) {
        // The tokens "▁he", "llo" and "▁you" become "hello you"; the check keeps a space from
        // opening the text.
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.append(token.substr(WORD_START_MARKER.size()));
        return;
    }
    text.append(token);
}

}  // namespace razuvod::engine
