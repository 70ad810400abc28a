#pragma once

// Splits a template's text into literal text, output tags ({{ }}) and statement tags ({% %}),
// the tags already cut into tokens. As Jinja 2 does with its default settings: line breaks
// become "\n", one final line feed is dropped, comments ({# #}) vanish, and a "-" just inside a
// tag's delimiter removes all whitespace on that side of the tag.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "llm/jinja/template_error.hpp"

namespace razuvod::engine::llm::jinja {

struct Token {
    enum class Kind {
        Name,    // a, surface, loop
        String,  // 'a' or "a", with its escapes resolved
        Dot,
        Other,  // anything else: an operator, a bracket, a number
    };

    Kind kind;
    std::string text;
    std::size_t line = 1;
};

struct Piece {
    enum class Kind { Text, Output, Statement };

    Kind kind;
    // Text pieces only.
    std::string text;
    // Tags only.
    std::vector<Token> tokens;
    std::size_t line = 1;
};

std::expected<std::vector<Piece>, TemplateError> lex(std::string_view source);

// Whether Python counts the character as whitespace (str.isspace), which Jinja's stripping uses.
bool is_python_space(char32_t c);

}  // namespace razuvod::engine::llm::jinja
