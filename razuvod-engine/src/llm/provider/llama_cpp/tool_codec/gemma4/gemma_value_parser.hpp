#pragma once

#include <cstddef>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::engine::llm::gemma4 {

// Reads Gemma 4 values from the model's output. White space here is the five ASCII bytes
// space, tab, line feed, form feed and carriage return; keys are trimmed of Unicode white space.
// Arrays and objects nest at most MAX_DEPTH levels, the outermost counted; the parser recurses
// once per level, so deeper output is refused rather than read.
class GemmaValueParser {
  public:
    static constexpr std::size_t MAX_DEPTH = 64;

    explicit GemmaValueParser(std::string_view text) : text_(text) {}

    Result<json::Tree> parse_value();
    Result<json::Tree> parse_object();
    // Skips white space and steps over `byte`, which must follow.
    Result<void> consume(char byte);

    void skip_white_space();
    // The unread text.
    std::string_view rest() const { return text_.substr(pos_); }

  private:
    Result<json::Tree> parse_array();
    Result<json::Tree> parse_string();
    Result<json::Tree> parse_scalar();
    bool next_is(char byte) const { return pos_ < text_.size() && text_[pos_] == byte; }
    // Steps over `byte` when it comes next.
    bool step_over(char byte) {
        const bool next = next_is(byte);
        pos_ += next ? 1 : 0;
        return next;
    }

    // Enters one more array or object level; refused beyond MAX_DEPTH.
    Result<void> enter_level();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;  // arrays and objects open around the current position
};

}  // namespace razuvod::engine::llm::gemma4
