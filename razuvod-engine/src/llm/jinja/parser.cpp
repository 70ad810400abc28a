/*
 * Turns the lexed pieces into the node tree by recursive descent. One cursor runs forward over the
 * pieces: parse_body consumes them and hands if and for tags to their own methods, which call
 * parse_body again for the nested bodies, so template nesting becomes call nesting. The tag that
 * ends a body is consumed by the parse_body that was told to look for it and goes back to the
 * opener, which decides what follows. The first error stops the parse and travels up through the
 * expected results.
 */
#include "llm/jinja/parser.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace razuvod::engine::llm::jinja {
namespace {

using Error = TemplateError;

// These arrive as Name tokens, yet an expression cannot start with one: {{ true }} fails instead
// of looking up a variable called true. After a dot they pass as ordinary member names.
constexpr std::array<std::string_view, 6> CONSTANTS{"true", "false", "none",
                                                    "True", "False", "None"};
// Words that cannot start an expression either. describe deals with "is" before it consults this
// list, but the entry is still needed for parse_expression to reject a leading "is".
constexpr std::array<std::string_view, 6> WORD_OPERATORS{"and", "or", "not", "in", "is", "if"};

bool contains(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// What an unsupported token starts, for the error text: "filter 'upper'", "operator '+'".
std::string describe(std::span<const Token> tokens, std::size_t at) {
    const Token& token = tokens[at];
    const auto quoted = [](std::string_view text) { return "'" + std::string(text) + "'"; };
    if (token.kind == Token::Kind::Name) {
        if (contains(CONSTANTS, token.text)) {
            return "constant " + quoted(token.text);
        }
        if (token.text == "is") {
            return "test " + quoted(token.text);
        }
        return contains(WORD_OPERATORS, token.text) ? "operator " + quoted(token.text)
                                                    : "name " + quoted(token.text);
    }
    if (token.kind == Token::Kind::String) {
        return "string " + quoted(token.text) + " here";
    }
    if (token.kind == Token::Kind::Dot) {
        return "member access here";
    }
    // In {{ name | upper }} the pipe is token 1 and the Name behind it gives "filter 'upper'". A
    // pipe without a name behind it is quoted itself.
    if (token.text == "|") {
        const bool named = at + 1 < tokens.size() && tokens[at + 1].kind == Token::Kind::Name;
        return "filter " + quoted(named ? tokens[at + 1].text : token.text);
    }
    if (token.text == "(") {
        return "call";
    }
    if (token.text == "[") {
        return "subscript";
    }
    if (token.text == ",") {
        return "tuple";
    }
    // Numbers share the kind Other with operators and brackets; a leading digit tells them apart.
    if (token.text[0] >= '0' && token.text[0] <= '9') {
        return "number " + quoted(token.text);
    }
    return "operator " + quoted(token.text);
}

// Reports the offending token's own line, which in a tag spread over several lines need not be the
// line of the tag.
std::unexpected<Error> unsupported(std::span<const Token> tokens, std::size_t at) {
    return syntax_error(describe(tokens, at) + " is not supported", tokens[at].line);
}

// The expression that makes up tokens[from...] entirely.
std::expected<Expression, Error> parse_expression(std::span<const Token> tokens, std::size_t from,
                                                  std::size_t tag_line) {
    // There is no token to take a line from, so the tag's line stands in. An empty {{ }} gets here
    // with from = 0, a bare {% if %} with from = 1.
    if (from >= tokens.size()) {
        return syntax_error("expected an expression", tag_line);
    }
    const Token& first = tokens[from];
    Expression expression;
    expression.line = first.line;
    expression.value = first.text;
    if (first.kind == Token::Kind::String) {
        expression.kind = Expression::Kind::String;
    } else if (first.kind != Token::Kind::Name || contains(CONSTANTS, first.text) ||
               contains(WORD_OPERATORS, first.text)) {
        return unsupported(tokens, from);
    }
    std::size_t at = from + 1;
    // Takes a dot and a name as a pair: for a.b.c, `at` goes 1, 3, 5 and the members become b and
    // c. A dot without a name after it, or one after a string literal, stays unread and fails
    // below.
    while (expression.kind == Expression::Kind::Variable && at + 1 < tokens.size() &&
           tokens[at].kind == Token::Kind::Dot && tokens[at + 1].kind == Token::Kind::Name) {
        expression.members.push_back(tokens[at + 1].text);
        at += 2;
    }
    // The whole tag must be used up. Without this check {{ a + b }} would compile as {{ a }} and
    // drop the rest silently.
    if (at < tokens.size()) {
        return unsupported(tokens, at);
    }
    return expression;
}

// Good for a single run, since the cursor is not reset. Nodes receive copies of the token and text
// strings, so the finished tree outlives the parser and its pieces.
class Parser {
  public:
    explicit Parser(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    std::expected<Body, Error> run() {
        Body body;
        // With no end names the call stops only when the pieces run out, so the opening line goes
        // unused and the returned pointer is null.
        if (auto parsed = parse_body(body, {}, 0); !parsed) {
            return std::unexpected(std::move(parsed).error());
        }
        return body;
    }

  private:
    // Parses nodes into `body` until a statement named in `ends`, which is consumed and whose
    // piece is returned; without `ends`, until the end of the template. A missing end names
    // the line of the statement opened on `opened_line`.
    std::expected<const Piece*, Error> parse_body(Body& body,
                                                  std::initializer_list<std::string_view> ends,
                                                  std::size_t opened_line) {
        while (next_ < pieces_.size()) {
            // Moves the cursor before the piece is handled, so that a nested parse_body starts
            // right after the opening tag. The reference, and the pointer returned below, stay
            // valid because pieces_ does not change during the run.
            const Piece& piece = pieces_[next_++];
            switch (piece.kind) {
                case Piece::Kind::Text:
                    body.push_back(Node{TextNode{piece.text}});
                    break;
                case Piece::Kind::Output: {
                    auto expression = parse_expression(piece.tokens, 0, piece.line);
                    if (!expression) {
                        return std::unexpected(std::move(expression).error());
                    }
                    body.push_back(Node{OutputNode{std::move(*expression)}});
                    break;
                }
                case Piece::Kind::Statement: {
                    const std::string_view keyword = statement_keyword(piece);
                    // Must come before parse_statement, which reports else or endif as unexpected.
                    // Only the innermost open block's end names count here, so an endfor inside an
                    // open if is an error and does not close an outer loop.
                    if (std::find(ends.begin(), ends.end(), keyword) != ends.end()) {
                        return &piece;
                    }
                    if (auto parsed = parse_statement(body, piece, keyword); !parsed) {
                        return std::unexpected(std::move(parsed).error());
                    }
                    break;
                }
            }
        }
        // Callers list the closing tag last, so an unclosed if reports "missing 'endif'" even
        // though elif or else would also have ended the body.
        if (ends.size() != 0) {
            return syntax_error("missing '" + std::string(*std::prev(ends.end())) + "'",
                                opened_line);
        }
        return nullptr;
    }

    // Empty for a tag that does not begin with a name; that matches none of the end names. The
    // view points into the piece's own token.
    static std::string_view statement_keyword(const Piece& piece) {
        if (piece.tokens.empty() || piece.tokens[0].kind != Token::Kind::Name) {
            return {};
        }
        return piece.tokens[0].text;
    }

    // Sees just those statements that do not end the current body, which is why a stray end tag
    // can be told from a matching one.
    std::expected<void, Error> parse_statement(Body& body, const Piece& piece,
                                               std::string_view keyword) {
        if (keyword == "if") {
            return parse_if(body, piece);
        }
        if (keyword == "for") {
            return parse_for(body, piece);
        }
        if (keyword.empty()) {
            return piece.tokens.empty() ? syntax_error("expected a statement", piece.line)
                                        : unsupported(piece.tokens, 0);
        }
        // Known words in the wrong place. A second else lands here too, because after the first
        // one parse_if looks for endif alone.
        if (keyword == "elif" || keyword == "else" || keyword == "endif" || keyword == "endfor") {
            return syntax_error("unexpected '" + std::string(keyword) + "'", piece.line);
        }
        return syntax_error("statement '" + std::string(keyword) + "' is not supported",
                            piece.line);
    }

    // Statement tags that take nothing after their keyword.
    static std::expected<void, Error> expect_bare(const Piece& piece) {
        if (piece.tokens.size() > 1) {
            return unsupported(piece.tokens, 1);
        }
        return {};
    }

    // Each round of the loop reads one condition and its body; the tag that ended the body then
    // picks between another round, the else body and the end.
    std::expected<void, Error> parse_if(Body& body, const Piece& opening) {
        IfNode node;
        const Piece* tag = &opening;
        for (;;) {
            auto condition = parse_expression(tag->tokens, 1, tag->line);
            if (!condition) {
                return std::unexpected(std::move(condition).error());
            }
            node.branches.push_back(IfNode::Branch{std::move(*condition), {}});
            // The line passed is that of the tag opening this branch, so a missing endif after an
            // elif is reported at the elif. Nested ifs fill their own IfNode, so the reference
            // into `branches` holds during the call.
            auto end = parse_body(node.branches.back().body, {"elif", "else", "endif"}, tag->line);
            if (!end) {
                return std::unexpected(std::move(end).error());
            }
            tag = *end;
            const std::string_view keyword = statement_keyword(*tag);
            if (keyword == "elif") {
                continue;
            }
            // The tag is else or endif here, and neither takes anything: {% else x %} fails on x.
            if (auto bare = expect_bare(*tag); !bare) {
                return bare;
            }
            if (keyword == "else") {
                auto last = parse_body(node.otherwise, {"endif"}, (*end)->line);
                if (!last) {
                    return std::unexpected(std::move(last).error());
                }
                if (auto bare = expect_bare(**last); !bare) {
                    return bare;
                }
            }
            break;
        }
        body.push_back(Node{std::move(node)});
        return {};
    }

    // Expects the keyword at token 0, the variable at 1, "in" at 2 and the iterable from 3 on. The
    // node joins `body` only once the loop is closed.
    std::expected<void, Error> parse_for(Body& body, const Piece& opening) {
        const std::vector<Token>& tokens = opening.tokens;
        if (tokens.size() < 2 || tokens[1].kind != Token::Kind::Name) {
            return tokens.size() < 2 ? syntax_error("expected a loop variable", opening.line)
                                     : unsupported(tokens, 1);
        }
        // The renderer compares loop variables before it considers the name "loop", so such a
        // variable would hide loop.index and the rest.
        if (tokens[1].text == "loop") {
            return syntax_error("the loop variable cannot be named 'loop'", tokens[1].line);
        }
        // {% for k, v in m %} stops here at the comma with "tuple is not supported".
        if (tokens.size() < 3 || tokens[2].kind != Token::Kind::Name || tokens[2].text != "in") {
            return tokens.size() < 3 ? syntax_error("expected 'in'", opening.line)
                                     : unsupported(tokens, 2);
        }
        auto iterable = parse_expression(tokens, 3, opening.line);
        if (!iterable) {
            return std::unexpected(std::move(iterable).error());
        }
        ForNode node{tokens[1].text, std::move(*iterable), {}};
        // "else" is listed just to give it the specific message below; otherwise it would come
        // back as an unexpected statement.
        auto end = parse_body(node.body, {"else", "endfor"}, opening.line);
        if (!end) {
            return std::unexpected(std::move(end).error());
        }
        if (statement_keyword(**end) == "else") {
            return syntax_error("'else' in a for loop is not supported", (*end)->line);
        }
        if (auto bare = expect_bare(**end); !bare) {
            return bare;
        }
        body.push_back(Node{std::move(node)});
        return {};
    }

    std::vector<Piece> pieces_;
    // Index of the next unread piece, shared by all nested calls.
    std::size_t next_ = 0;
};

}  // namespace

std::expected<Body, TemplateError> parse(std::vector<Piece> pieces) {
    return Parser(std::move(pieces)).run();
}

}  // namespace razuvod::engine::llm::jinja
