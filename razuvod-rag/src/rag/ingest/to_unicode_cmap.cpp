#include "rag/ingest/to_unicode_cmap.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "rag/error/rag_error.hpp"
#include "rag/ingest/pdf_lexical.hpp"
#include "rag/ingest/pdf_string_decoding.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

enum class TokenKind { HexString, ArrayOpen, ArrayClose, Keyword, Other, End };

struct Token {
    TokenKind kind = TokenKind::End;
    // The bytes of a hex string, the text of a keyword.
    std::string value;
};

// The PostScript tokens of a CMap program, as far as the code map needs them.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view data) : data_(data) {}

    Token next() {
        skip_white_and_comments();
        if (pos_ >= data_.size()) {
            return {};
        }
        const char c = data_[pos_];
        if (c == '<' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
            pos_ += 2;
            return {TokenKind::Other, {}};
        }
        if (c == '<') {
            return hex_string();
        }
        if (c == '(') {
            skip_literal_string();
            return {TokenKind::Other, {}};
        }
        if (c == '[' || c == ']') {
            ++pos_;
            return {c == '[' ? TokenKind::ArrayOpen : TokenKind::ArrayClose, {}};
        }
        if (c == '/') {
            ++pos_;
            regular_run();
            return {TokenKind::Other, {}};
        }
        if (is_pdf_delimiter(c)) {
            ++pos_;
            return {TokenKind::Other, {}};
        }
        return {TokenKind::Keyword, std::string(regular_run())};
    }

  private:
    void skip_white_and_comments() {
        while (pos_ < data_.size()) {
            if (is_pdf_white_space(data_[pos_])) {
                ++pos_;
            } else if (data_[pos_] == '%') {
                while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') {
                    ++pos_;
                }
            } else {
                return;
            }
        }
    }

    std::string_view regular_run() {
        const std::size_t start = pos_;
        while (pos_ < data_.size() && !is_pdf_white_space(data_[pos_]) &&
               !is_pdf_delimiter(data_[pos_])) {
            ++pos_;
        }
        return data_.substr(start, pos_ - start);
    }

    // Hex digits up to '>' (white space inside is ignored; an odd last digit counts as
    // followed by 0, as PDF strings are read).
    Token hex_string() {
        std::string bytes;
        pos_ = read_pdf_hex_string(data_, pos_, bytes);
        return {TokenKind::HexString, std::move(bytes)};
    }

    void skip_literal_string() {
        ++pos_;
        int depth = 1;
        while (pos_ < data_.size() && depth > 0) {
            const char c = data_[pos_++];
            if (c == '\\') {
                ++pos_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        }
    }

    std::string_view data_;
    std::size_t pos_ = 0;
};

std::optional<std::uint16_t> cmap_code_of(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > 2) {
        return std::nullopt;
    }
    std::uint16_t code = 0;
    for (const char b : bytes) {
        code = static_cast<std::uint16_t>(code * 256 + static_cast<unsigned char>(b));
    }
    return code;
}

// A destination string's text: UTF-16BE, or a single byte taken as its code point.
std::string text_of(const std::string& destination) {
    if (destination.size() == 1) {
        std::string text;
        utf8::append(text, static_cast<unsigned char>(destination[0]));
        return text;
    }
    return decode_utf16_lossy(destination, false).value_or("");
}

// The destination of the code `offset` places after a range's first code: the last code unit
// counted up, wrapping within its 16 bits.
std::string shifted(std::string destination, std::uint32_t offset) {
    if (destination.empty()) {
        return destination;
    }
    const std::size_t n = destination.size();
    if (n == 1) {
        destination[0] = static_cast<char>(static_cast<unsigned char>(destination[0]) + offset);
        return destination;
    }
    const std::uint32_t unit = (static_cast<unsigned char>(destination[n - 2]) << 8) |
                               static_cast<unsigned char>(destination[n - 1]);
    const std::uint32_t next = (unit + offset) & 0xFFFF;
    destination[n - 2] = static_cast<char>(next >> 8);
    destination[n - 1] = static_cast<char>(next & 0xFF);
    return destination;
}

// Why a section stopped the parse.
enum class Stop { None, TooManyCodes, OverBudget };

// The texts of a range's codes from its destination string: all but the last code unit are
// decoded once, so that a long destination costs its copies and not a decoding per code.
class RangeText {
  public:
    explicit RangeText(const std::string& destination) : destination_(destination) {
        const std::size_t n = destination.size();
        const auto unit_at = [&](std::size_t i) {
            return (static_cast<unsigned char>(destination[i]) << 8) |
                   static_cast<unsigned char>(destination[i + 1]);
        };
        // A last unit that follows a high surrogate may pair with it: such a destination is
        // decoded whole for each code.
        split_ = n >= 4 && n % 2 == 0 && !(unit_at(n - 4) >= 0xD800 && unit_at(n - 4) < 0xDC00);
        if (split_) {
            prefix_ = text_of(destination.substr(0, n - 2));
        }
    }

    std::string at(std::uint32_t offset) const {
        if (!split_) {
            return text_of(shifted(destination_, offset));
        }
        return prefix_ + text_of(shifted(destination_.substr(destination_.size() - 2), offset));
    }

  private:
    const std::string& destination_;
    bool split_ = false;
    std::string prefix_;
};

class CodeMapBuilder {
  public:
    explicit CodeMapBuilder(DocumentBudget& budget) : budget_(budget) {}

    // False once the map has been asked for more codes than the limit allows or for more text
    // than the budget has left.
    bool add(std::uint16_t code, std::string text) {
        constexpr std::uint64_t ENTRY_BYTES = 48;
        if (++codes_ > TO_UNICODE_CODE_LIMIT) {
            stop_ = Stop::TooManyCodes;
            return false;
        }
        if (!budget_.spend_map(ENTRY_BYTES + text.size())) {
            stop_ = Stop::OverBudget;
            return false;
        }
        map_[code] = std::move(text);
        return true;
    }

    Stop stop() const { return stop_; }
    CodeMap take() { return std::move(map_); }

  private:
    DocumentBudget& budget_;
    CodeMap map_;
    std::size_t codes_ = 0;
    Stop stop_ = Stop::None;
};

ErrorStack too_many_codes(Location where = std::source_location::current()) {
    return ErrorStack::create(
        RagError::invalid_input(
            fmt::format("ToUnicode map defines more than {} codes", TO_UNICODE_CODE_LIMIT)),
        where);
}

// Reads "<src> <dst>" pairs up to endbfchar; false when the limit is passed.
bool read_bfchar(Tokenizer& tokens, CodeMapBuilder& map) {
    for (;;) {
        Token source = tokens.next();
        if (source.kind == TokenKind::End ||
            (source.kind == TokenKind::Keyword && source.value == "endbfchar")) {
            return true;
        }
        Token destination = tokens.next();
        if (destination.kind == TokenKind::End) {
            return true;
        }
        const std::optional<std::uint16_t> code = cmap_code_of(source.value);
        if (source.kind == TokenKind::HexString && destination.kind == TokenKind::HexString &&
            code.has_value() && !map.add(*code, text_of(destination.value))) {
            return false;
        }
    }
}

// Reads "<lo> <hi> <dst>" and "<lo> <hi> [<dst> ...]" up to endbfrange; false when the limit
// is passed.
bool read_bfrange(Tokenizer& tokens, CodeMapBuilder& map) {
    for (;;) {
        Token low = tokens.next();
        if (low.kind == TokenKind::End ||
            (low.kind == TokenKind::Keyword && low.value == "endbfrange")) {
            return true;
        }
        Token high = tokens.next();
        Token destination = tokens.next();
        if (high.kind == TokenKind::End || destination.kind == TokenKind::End) {
            return true;
        }
        std::vector<std::string> listed;
        if (destination.kind == TokenKind::ArrayOpen) {
            for (Token element = tokens.next();
                 element.kind != TokenKind::ArrayClose && element.kind != TokenKind::End;
                 element = tokens.next()) {
                if (element.kind == TokenKind::HexString) {
                    listed.push_back(std::move(element.value));
                }
            }
        }
        const std::optional<std::uint16_t> first = cmap_code_of(low.value);
        const std::optional<std::uint16_t> last = cmap_code_of(high.value);
        if (low.kind != TokenKind::HexString || high.kind != TokenKind::HexString ||
            !first.has_value() || !last.has_value() || *last < *first) {
            continue;
        }
        const RangeText range_text(destination.value);
        for (std::uint32_t code = *first; code <= *last; ++code) {
            const std::uint32_t offset = code - *first;
            if (destination.kind == TokenKind::ArrayOpen) {
                if (offset >= listed.size()) {
                    break;
                }
                if (!map.add(static_cast<std::uint16_t>(code), text_of(listed[offset]))) {
                    return false;
                }
            } else if (destination.kind == TokenKind::HexString) {
                if (!map.add(static_cast<std::uint16_t>(code), range_text.at(offset))) {
                    return false;
                }
            }
        }
    }
}

}  // namespace

Result<CodeMap> parse_to_unicode_cmap(std::string_view program, DocumentBudget& budget) {
    Tokenizer tokens(program);
    CodeMapBuilder map(budget);
    for (Token token = tokens.next(); token.kind != TokenKind::End; token = tokens.next()) {
        if (token.kind != TokenKind::Keyword) {
            continue;
        }
        const bool read = token.value == "beginbfchar"    ? read_bfchar(tokens, map)
                          : token.value == "beginbfrange" ? read_bfrange(tokens, map)
                                                          : true;
        if (!read) {
            return std::unexpected(map.stop() == Stop::OverBudget ? budget.map_exceeded()
                                                                  : too_many_codes());
        }
    }
    return map.take();
}

Result<CodeMap> parse_to_unicode_cmap(std::string_view program) {
    DocumentBudget budget;
    return parse_to_unicode_cmap(program, budget);
}

}  // namespace razuvod::rag
