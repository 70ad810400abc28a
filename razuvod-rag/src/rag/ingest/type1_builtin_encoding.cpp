/*
 * Finds the glyph names of a Type 1 font's character codes by scanning the PostScript tokens after
 * "/Encoding". The first token either selects the standard table, which is copied whole, or starts
 * a walk that matches the last four tokens against the entry pattern. Tokens hands out views into
 * the program, and a name is copied into the result when its entry matches.
 */
#include "rag/ingest/type1_builtin_encoding.hpp"

#include <charconv>

#include "rag/ingest/pdf_base_encodings.hpp"
#include "rag/ingest/pdf_lexical.hpp"

namespace razuvod::rag {
namespace {

// The PostScript tokens of the program one by one: names keep their slash, a delimiter other
// than the slash is a token of its own.
class Tokens {
  public:
    explicit Tokens(std::string_view text) : text_(text) {}

    std::string_view next() {
        while (pos_ < text_.size() && is_pdf_white_space(text_[pos_])) {
            ++pos_;
        }
        const std::size_t start = pos_;
        if (pos_ == text_.size()) {
            return {};
        }
        if (text_[pos_] != '/' && is_pdf_delimiter(text_[pos_])) {
            return text_.substr(pos_++, 1);
        }
        // Taken unchecked, since a name's slash is itself a delimiter and would end its own token:
        // "/fi/fl" gives "/fi", then "/fl".
        ++pos_;
        while (pos_ < text_.size() && !is_pdf_white_space(text_[pos_]) &&
               !is_pdf_delimiter(text_[pos_])) {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<unsigned> builtin_code_of(std::string_view token) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token has to be a decimal number, so "12x" gives none, and so does 256.
    if (error != std::errc() || end != token.data() + token.size() || value > 255) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<BuiltinEncoding> type1_builtin_encoding(std::string_view program) {
    program = program.substr(0, program.find("eexec"));
    const std::size_t at = program.find("/Encoding");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    Tokens tokens(program.substr(at + 9));
    BuiltinEncoding encoding;
    std::string_view token = tokens.next();
    if (token == "StandardEncoding") {
        const GlyphNames& standard = *base_encoding_names("StandardEncoding");
        for (std::size_t code = 0; code < standard.size(); ++code) {
            encoding[code] = standard[code];
        }
        return encoding;
    }
    // The entries run up to the "def" that ends the definition: "dup 12 /fi put" each.
    std::string_view window[4];
    // The empty token at the end of the text also stops the walk, keeping the entries read so far.
    for (; !token.empty() && token != "def"; token = tokens.next()) {
        window[0] = window[1];
        window[1] = window[2];
        window[2] = window[3];
        window[3] = token;
        // A later entry for the same code replaces the earlier one.
        if (window[0] == "dup" && window[2].starts_with('/') && window[3] == "put") {
            if (const std::optional<unsigned> code = builtin_code_of(window[1])) {
                encoding[*code] = window[2].substr(1);
            }
        }
    }
    return encoding;
}

}  // namespace razuvod::rag
