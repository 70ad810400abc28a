#include "json/reader.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/tree.hpp"

namespace razuvod::json {
namespace {

// A character iterator over the text that records the last character the parser read, so
// SAX callbacks, which carry no position, can tell where in the text they are.
class TrackingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char** last_read) : at_(at), last_read_(last_read) {}

    reference operator*() const {
        *last_read_ = at_;
        return *at_;
    }
    TrackingIterator& operator++() {
        ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++at_;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_ = nullptr;
    const char** last_read_ = nullptr;
};

// The offset of the opening quote of the string whose closing quote is at `closing`.
std::size_t string_start(std::string_view text, std::size_t closing) {
    for (std::size_t i = closing; i > 0;) {
        --i;
        if (text[i] != '"') {
            continue;
        }
        std::size_t backslashes = 0;
        while (backslashes < i && text[i - 1 - backslashes] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return i;
        }
    }
    return 0;
}

// The library's explanation without its exception prefix and its own position text
// ("[json.exception.parse_error.101] parse error at line 1, column 4: unexpected ','"
// gives "unexpected ','"); the reader adds its position separately.
std::string syntax_detail(std::string_view what) {
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos) {
        what.remove_prefix(bracket + 2);
    }
    if (what.starts_with("parse error")) {
        if (const auto colon = what.find(": "); colon != std::string_view::npos) {
            what.remove_prefix(colon + 2);
        }
    }
    return std::string(what);
}

// The library's lexer takes a NUL byte where a token should start for the end of the text (it
// also reads C strings), so text after it would go unread. The reader refuses such a NUL as the
// library refuses any other character that starts no token: "invalid literal", followed by the
// text last read.
constexpr std::string_view END_OF_INPUT = "unexpected end of input";

std::string invalid_character(std::string_view last_read) {
    return "invalid literal; last read: '" + std::string(last_read) + "'";
}

// Builds the tree from the parser's events and stops at the first duplicate member or
// nesting too deep.
class TreeBuilder {
  public:
    TreeBuilder(std::string_view text, const char* const& last_read, const ReadOptions& options)
        : text_(text), last_read_(last_read), options_(options) {}

    bool null() { return add(Tree(nullptr)); }
    bool boolean(bool value) { return add(Tree(value)); }
    bool number_integer(Tree::number_integer_t value) { return add(Tree(value)); }
    bool number_unsigned(Tree::number_unsigned_t value) { return add(Tree(value)); }
    bool number_float(Tree::number_float_t value, const Tree::string_t& /*text*/) {
        return add(Tree(value));
    }
    bool string(Tree::string_t& value) { return add(Tree(std::move(value))); }
    bool binary(Tree::binary_t& value) { return add(Tree::binary(std::move(value))); }

    bool start_object(std::size_t /*elements*/) { return open(Tree::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*elements*/) { return open(Tree::array()); }
    bool end_array() { return close(); }

    bool key(Tree::string_t& name) {
        if (options_.reject_duplicate_members && containers_.back()->contains(name)) {
            // The parser has just read the key's closing quote.
            ReadError error = duplicate_field(name);
            error.position = TextPosition::at(text_, string_start(text_, last_read_offset()));
            error_ = std::move(error);
            return false;
        }
        pending_key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const Tree::exception& exception) {
        // `position` counts the characters read, the offending one included.
        const std::size_t offset = std::min(position > 0 ? position - 1 : 0, text_.size());
        std::string detail = syntax_detail(exception.what());
        if (offset < text_.size() && text_[offset] == '\0') {
            if (const auto end = detail.find(END_OF_INPUT); end != std::string::npos) {
                detail.replace(end, END_OF_INPUT.size(), invalid_character(last_token));
            }
        }
        error_ =
            ReadError{ReadErrorKind::Syntax, std::move(detail), TextPosition::at(text_, offset)};
        return false;
    }

    Tree take_root() { return std::move(root_); }
    ReadError take_error() { return std::move(error_); }

  private:
    std::size_t last_read_offset() const {
        return last_read_ == nullptr ? 0 : static_cast<std::size_t>(last_read_ - text_.data());
    }

    // Places a value in the open container (or as the root) and returns where it lives.
    Tree* insert(Tree&& value) {
        if (containers_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Tree& container = *containers_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        Tree& member = container[std::move(pending_key_)];
        member = std::move(value);
        return &member;
    }

    bool add(Tree&& value) {
        insert(std::move(value));
        return true;
    }

    bool open(Tree&& container) {
        if (containers_.size() >= options_.max_depth) {
            error_ = ReadError{ReadErrorKind::TooDeep, "recursion limit exceeded",
                               TextPosition::at(text_, last_read_offset())};
            return false;
        }
        // Pointers stay valid: a container only grows while it is the innermost open one.
        containers_.push_back(insert(std::move(container)));
        return true;
    }

    bool close() {
        containers_.pop_back();
        return true;
    }

    std::string_view text_;
    const char* const& last_read_;
    const ReadOptions& options_;
    Tree root_;
    std::vector<Tree*> containers_;
    Tree::string_t pending_key_;
    ReadError error_;
};

}  // namespace

ReadResult<Tree> parse(std::string_view text, const ReadOptions& options) {
    const char* last_read = nullptr;
    TreeBuilder builder(text, last_read, options);
    const TrackingIterator first(text.data(), &last_read);
    const TrackingIterator last(text.data() + text.size(), &last_read);
    if (!Tree::sax_parse(first, last, &builder)) {
        return std::unexpected(builder.take_error());
    }
    // A whole value followed by a NUL byte: the parser took the NUL for the end of the text.
    // Any other NUL it read would have been a control character in a string, refused above.
    if (last_read != nullptr && last_read != text.data() + text.size() && *last_read == '\0') {
        const auto offset = static_cast<std::size_t>(last_read - text.data());
        return std::unexpected(ReadError{ReadErrorKind::Syntax,
                                         "syntax error while parsing value - " +
                                             invalid_character("<U+0000>") +
                                             "; expected end of input",
                                         TextPosition::at(text, offset)});
    }
    return builder.take_root();
}

}  // namespace razuvod::json
