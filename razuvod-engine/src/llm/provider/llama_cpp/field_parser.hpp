#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"

// Splits generated text at the model family's field markers.
namespace razuvod::engine::llm {

struct ParsedFieldItem {
    struct Text {
        std::string text;
        // Inside a thinking field when the text was handed out.
        bool thinking = false;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Marker {
        PromptFieldKind kind = PromptFieldKind::System;
        // A start marker.
        bool open = false;
        friend bool operator==(const Marker&, const Marker&) = default;
    };
    std::variant<Text, Marker> value;
    friend bool operator==(const ParsedFieldItem&, const ParsedFieldItem&) = default;
};

// Text is handed out as soon as it cannot be the beginning of a marker; a marker split across
// pushes is held back until it is whole.
class DecodedFieldParser {
  public:
    DecodedFieldParser(const std::vector<PromptField>& fields, bool thinking);

    std::vector<ParsedFieldItem> push(std::string_view text);

    bool thinking() const noexcept { return thinking_; }
    void set_thinking(bool thinking) noexcept { thinking_ = thinking; }
    // The held-back end, taken out.
    std::string take_buffer() { return std::exchange(buffer_, {}); }

  private:
    struct ParserMarker {
        std::string text;
        PromptFieldKind kind;
        bool open;
    };

    // The marker to cut at next and where it starts; nullptr when none occurs.
    std::pair<const ParserMarker*, std::size_t> next_marker() const;
    // Hands out the buffer's first `length` bytes as text in the current state.
    void hand_out(std::vector<ParsedFieldItem>& items, std::size_t length);
    // How many bytes at the buffer's end could begin a marker.
    std::size_t held_back() const;

    std::vector<ParserMarker> markers_;
    std::string buffer_;
    bool thinking_;
};

}  // namespace razuvod::engine::llm
