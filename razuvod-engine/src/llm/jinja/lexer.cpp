/*
 * Splits a template's source into pieces: literal text, and output or statement tags with their
 * tokens; comments yield no piece. Line endings are normalised first, then a single pass
 * alternates between adding the text up to the next tag opener and reading that tag. The position,
 * the line number and a pending whitespace strip are shared state that carries over from one step
 * to the next. The first error ends the pass.
 */
#include "llm/jinja/lexer.hpp"

#include <algorithm>

#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::jinja {
namespace {

using Error = TemplateError;

// "\r\n" and "\r" become "\n"; one final line feed is dropped.
std::string normalized_source(std::string_view source) {
    std::string text;
    text.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < source.size() && source[i + 1] == '\n') {
                ++i;
            }
        } else {
            text.push_back(source[i]);
        }
    }
    // Drops one only: "a\r\n\r\n" ends as "a\n".
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    return text;
}

// Gives a length in bytes but steps by whole characters, because whitespace beyond ASCII, such as
// U+3000, takes several bytes in UTF-8.
std::size_t leading_space_length(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::EachByte);
        if (!is_python_space(c.value)) {
            break;
        }
        pos += c.length;
    }
    return pos;
}

// Scans forward and moves `kept` to the end of each character that is not whitespace, so what lies
// past it at the end is the trailing run. For "a b  " it stops at 3, leaving "a b"; text of
// whitespace alone becomes empty.
void strip_trailing_space(std::string& text) {
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::EachByte);
        pos += c.length;
        if (!is_python_space(c.value)) {
            kept = pos;
        }
    }
    text.resize(kept);
}

bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the quoted string starting at `pos`; on success `pos` is past its closing quote.
std::expected<std::string, Error> read_string(std::string_view text, std::size_t& pos,
                                              std::size_t& line) {
    const char quote = text[pos];
    const std::size_t start_line = line;
    std::string value;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == quote) {
            ++pos;
            return value;
        }
        // Strings may span lines; counting here keeps the line numbers of later tokens right.
        if (c == '\n') {
            ++line;
        }
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        // Steps onto the escaped character. A backslash that ends the text leaves the loop and is
        // reported as an unterminated string.
        if (++pos == text.size()) {
            break;
        }
        switch (text[pos]) {
            case '\\':
            case '\'':
            case '"':
                value.push_back(text[pos]);
                break;
            case 'n':
                value.push_back('\n');
                break;
            case 't':
                value.push_back('\t');
                break;
            case 'r':
                value.push_back('\r');
                break;
            default:
                return syntax_error(
                    std::string("string escape '\\") + text[pos] + "' is not supported", line);
        }
    }
    // Names the line where the string opened, whereas a bad escape is reported on its own line.
    return syntax_error("unterminated string", start_line);
}

// Holds the scan state for one source text. Call run() once: it moves the collected pieces out.
class Lexer {
  public:
    explicit Lexer(std::string text) : text_(std::move(text)) {}

    std::expected<std::vector<Piece>, Error> run() {
        while (pos_ < text_.size()) {
            const std::size_t tag = find_tag_start(pos_);
            // Remembers whether the last piece is the text directly before this tag. In "{{ a
            // }}{{- b }}" it is not: the last piece is then the first output tag, which must not
            // be stripped.
            const bool text_before = add_text(std::string_view(text_).substr(pos_, tag - pos_));
            pos_ = tag;
            if (pos_ == text_.size()) {
                break;
            }
            // In range, because find_tag_start reports an opener only when both of its characters
            // are there.
            const char opener = text_[pos_ + 1];
            pos_ += 2;
            // A "-" right after the opener is always the strip mark and never reaches the tokens:
            // "{{-1}}" yields the single token "1". To keep a minus sign, a template needs a space
            // before it.
            const bool strip_before = pos_ < text_.size() && text_[pos_] == '-';
            if (strip_before) {
                ++pos_;
                if (text_before) {
                    // May leave the piece with empty text; it stays in the list all the same.
                    strip_trailing_space(pieces_.back().text);
                }
            }
            if (opener == '#') {
                if (auto skipped = skip_comment(); !skipped) {
                    return std::unexpected(std::move(skipped).error());
                }
            } else if (auto read =
                           read_tag(opener == '{' ? Piece::Kind::Output : Piece::Kind::Statement);
                       !read) {
                return std::unexpected(std::move(read).error());
            }
        }
        return std::move(pieces_);
    }

  private:
    // The position of the next "{{", "{%" or "{#" from `from`, or the end of the text.
    std::size_t find_tag_start(std::size_t from) const {
        // Needs two characters, so a lone "{" at the end of the source remains literal text.
        for (std::size_t i = from; i + 1 < text_.size(); ++i) {
            if (text_[i] == '{' &&
                (text_[i + 1] == '{' || text_[i + 1] == '%' || text_[i + 1] == '#')) {
                return i;
            }
        }
        return text_.size();
    }

    // Adds the literal text before a tag; false when nothing was left to add.
    bool add_text(std::string_view text) {
        const std::size_t first_line = line_;
        // Counted before the strip, so that removed line feeds still move the line on. The piece
        // keeps the line on which its unstripped text began.
        line_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        // Cleared even when the text is empty, so a strip reaches only what directly follows its
        // tag: in "{{ a -}}{{ b }} c" the space before "c" stays.
        if (strip_next_) {
            text.remove_prefix(leading_space_length(text));
            strip_next_ = false;
        }
        if (text.empty()) {
            return false;
        }
        pieces_.push_back(Piece{Piece::Kind::Text, std::string(text), {}, first_line});
        return true;
    }

    std::expected<void, Error> skip_comment() {
        // The first "#}" ends the comment, so comments do not nest.
        const std::size_t end = text_.find("#}", pos_);
        if (end == std::string::npos) {
            return syntax_error("missing end of comment tag", line_);
        }
        line_ += static_cast<std::size_t>(
            std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                       text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        // The comparison with `pos_` keeps the "-" of "{#-#}" from counting twice: run() has
        // already taken it as the mark for the text before.
        strip_next_ = end > pos_ && text_[end - 1] == '-';
        pos_ = end + 2;
        return {};
    }

    // Collects tokens until the closing mark and only then adds the piece. The mark is looked for
    // between tokens, and read_string consumes a quoted string whole, so "}}" inside quotes does
    // not end the tag.
    std::expected<void, Error> read_tag(Piece::Kind kind) {
        const char closer = kind == Piece::Kind::Output ? '}' : '%';
        Piece piece{kind, {}, {}, line_};
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            const std::string_view rest = std::string_view(text_).substr(pos_);
            if (rest.starts_with(std::string{closer, '}'})) {
                pos_ += 2;
                pieces_.push_back(std::move(piece));
                return {};
            }
            // Tested before the token branches, which would otherwise take the "-" as an operator.
            // In "{{ a - }}" a space follows it, so there it does become a token.
            if (rest.starts_with(std::string{'-', closer, '}'})) {
                pos_ += 3;
                strip_next_ = true;
                pieces_.push_back(std::move(piece));
                return {};
            }
            // Has to precede the whitespace test, which would also accept a line feed but would
            // not count it.
            if (c == '\n') {
                ++line_;
                ++pos_;
                continue;
            }
            const utf8::Decoded decoded = utf8::decode_at(text_, pos_, utf8::IllFormed::EachByte);
            if (is_python_space(decoded.value)) {
                pos_ += decoded.length;
                continue;
            }
            // Saved first, since reading a string can move `line_` on; the token keeps the line it
            // starts on.
            const std::size_t token_line = line_;
            if (c == '\'' || c == '"') {
                auto value = read_string(text_, pos_, line_);
                if (!value) {
                    return std::unexpected(std::move(value).error());
                }
                piece.tokens.push_back(Token{Token::Kind::String, std::move(*value), token_line});
            } else if (is_name_start(c)) {
                // Names are ASCII only; a letter such as "é" falls to the last branch as a token
                // of kind Other.
                const std::size_t start = pos_;
                while (pos_ < text_.size() && is_name_char(text_[pos_])) {
                    ++pos_;
                }
                piece.tokens.push_back(
                    Token{Token::Kind::Name, text_.substr(start, pos_ - start), token_line});
            } else if (c == '.') {
                ++pos_;
                piece.tokens.push_back(Token{Token::Kind::Dot, ".", token_line});
            } else if (is_digit(c)) {
                // Takes letters, underscores and dots along with the digits, so "1.5" and "1e5"
                // are one token each and the dot yields no Dot token. Whether the text is a valid
                // number is not checked here.
                const std::size_t start = pos_;
                while (pos_ < text_.size() && (is_name_char(text_[pos_]) || text_[pos_] == '.')) {
                    ++pos_;
                }
                piece.tokens.push_back(
                    Token{Token::Kind::Other, text_.substr(start, pos_ - start), token_line});
            } else {
                // One whole character per token, even when it takes several bytes; "==" therefore
                // arrives as two tokens.
                piece.tokens.push_back(
                    Token{Token::Kind::Other, text_.substr(pos_, decoded.length), token_line});
                pos_ += decoded.length;
            }
        }
        // Uses the line on which the tag opened, as `line_` has by now run on to the end of the
        // source.
        return syntax_error(kind == Piece::Kind::Output ? "missing end of output tag"
                                                        : "missing end of statement tag",
                            piece.line);
    }

    std::string text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // The tag just read ended with "-": the text after it loses its leading whitespace.
    bool strip_next_ = false;
    std::vector<Piece> pieces_;
};

}  // namespace

// The same characters as Python's str.isspace(). The range from U+2000 ends at U+200A, so the
// zero-width space U+200B does not count as whitespace.
bool is_python_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Normalising first means the lexer sees only "\n", so a "\r\n" or a lone "\r" counts as one line.
// The pieces own their text and do not refer to `source`.
std::expected<std::vector<Piece>, TemplateError> lex(std::string_view source) {
    return Lexer(normalized_source(source)).run();
}

}  // namespace razuvod::engine::llm::jinja
