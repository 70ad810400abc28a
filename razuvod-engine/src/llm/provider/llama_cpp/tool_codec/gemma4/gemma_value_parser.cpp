/*
 * Reads Gemma 4 value text into a JSON tree by recursive descent. parse_value looks at the next
 * bytes and hands over to the string, array, object or scalar reader, and the array and object
 * readers call it again for their children. All of them advance the shared position pos_, while
 * depth_ counts the open levels. On failure both stay where they had got to, so a parser that has
 * failed is not fit for further reading.
 */
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value_parser.hpp"

#include "error_stack/intake.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_value.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm::gemma4 {
namespace {

bool is_parser_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Scalars have no closing mark of their own; in {a:1} the brace ends the 1 and is left for
// parse_object to read.
bool ends_scalar(char c) {
    return is_parser_white_space(c) || c == ',' || c == '}' || c == ']';
}

}  // namespace

void GemmaValueParser::skip_white_space() {
    while (pos_ < text_.size() && is_parser_white_space(text_[pos_])) {
        ++pos_;
    }
}

Result<void> GemmaValueParser::consume(char byte) {
    skip_white_space();
    if (!step_over(byte)) {
        return fail(gemma_error("Gemma4 arguments have invalid structure"));
    }
    return {};
}

Result<json::Tree> GemmaValueParser::parse_value() {
    skip_white_space();
    if (rest().starts_with(STRING_DELIMITER)) {
        return parse_string();
    }
    if (pos_ == text_.size()) {
        return fail(gemma_error("Gemma4 arguments end before a value"));
    }
    if (next_is('[')) {
        return parse_array();
    }
    if (next_is('{')) {
        return parse_object();
    }
    return parse_scalar();
}

Result<json::Tree> GemmaValueParser::parse_string() {
    // There are no escapes: the content runs to the next delimiter, and quotes, backslashes and
    // line feeds in it are plain text.
    pos_ += STRING_DELIMITER.size();
    const std::size_t close = text_.find(STRING_DELIMITER, pos_);
    if (close == std::string_view::npos) {
        return fail(gemma_error("Gemma4 string is not closed"));
    }
    const std::string_view content = text_.substr(pos_, close - pos_);
    if (holds_control_token_sequence(content)) {
        return fail(gemma_error("Gemma4 string contains a control-token sequence"));
    }
    pos_ = close + STRING_DELIMITER.size();
    return json::string_value(content);
}

Result<void> GemmaValueParser::enter_level() {
    // Tested before counting, so level 64 opens and level 65 is refused. Each successful return of
    // the array and object readers takes its level off again, so siblings do not add up: [[],[]]
    // reaches depth 2, not 3.
    if (depth_ == MAX_DEPTH) {
        return fail(gemma_error("Gemma4 arguments nest deeper than 64 levels"));
    }
    ++depth_;
    return {};
}

Result<json::Tree> GemmaValueParser::parse_array() {
    RZ_TRY(consume('['));
    RZ_TRY(enter_level());
    json::Tree array = json::Tree::array();
    skip_white_space();
    if (step_over(']')) {
        --depth_;
        return array;
    }
    do {
        // A trailing comma is refused here: for [1,] parse_value meets the closing bracket, and
        // parse_scalar finds an empty token.
        array.push_back(RZ_TRY(parse_value()));
        skip_white_space();
    } while (step_over(','));
    if (!step_over(']')) {
        return fail(gemma_error("Gemma4 argument array has no separator"));
    }
    --depth_;
    return array;
}

Result<json::Tree> GemmaValueParser::parse_scalar() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !ends_scalar(text_[pos_])) {
        ++pos_;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (token.empty()) {
        return fail(gemma_error("Gemma4 arguments contain an empty value"));
    }
    json::Tree value = RZ_TRY(change_context(to_error_stack(json::parse(token)), [] {
        return gemma_error("Gemma4 arguments contain an invalid scalar");
    }));
    // A token in JSON quotes parses as JSON but is refused, because strings must use the Gemma 4
    // delimiter.
    if (value.is_string() || value.is_array() || value.is_object()) {
        return fail(gemma_error("Gemma4 scalar uses an unsupported representation"));
    }
    return value;
}

Result<json::Tree> GemmaValueParser::parse_object() {
    RZ_TRY(consume('{'));
    RZ_TRY(enter_level());
    json::Tree object = json::Tree::object();
    skip_white_space();
    if (step_over('}')) {
        --depth_;
        return object;
    }
    do {
        skip_white_space();
        // The key is everything up to the first colon, so {a,b:1} yields the key "a,b", which
        // validate_gemma_key refuses for its comma.
        const std::size_t colon = text_.find(':', pos_);
        if (colon == std::string_view::npos) {
            return fail(gemma_error("an argument key has no colon"));
        }
        const std::string_view key = utf8::trim_white_space(text_.substr(pos_, colon - pos_));
        RZ_TRY(validate_gemma_key(key));
        pos_ = colon + 1;
        json::Tree value = RZ_TRY(parse_value());
        // emplace leaves an existing member alone and reports false, so a repeated key is an error
        // and neither value silently wins.
        if (!object.emplace(std::string(key), std::move(value)).second) {
            return fail(gemma_error("Gemma4 arguments contain a duplicate key"));
        }
        skip_white_space();
        if (pos_ == text_.size()) {
            return fail(gemma_error("Gemma4 argument object has no separator"));
        }
    } while (step_over(','));
    if (!step_over('}')) {
        return fail(gemma_error("Gemma4 argument object has no separator"));
    }
    --depth_;
    return object;
}

}  // namespace razuvod::engine::llm::gemma4
