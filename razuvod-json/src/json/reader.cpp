#include "json/reader.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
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

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Where each value starts: filled while building, the elements of an array once the array is
// closed (until then a new element may move the earlier ones).
struct OffsetTable {
    std::unordered_map<const Tree*, std::size_t>& offsets;
    std::size_t root = 0;
    // Per open container, the start offsets of an array's elements so far.
    std::vector<std::vector<std::size_t>> pending{};
};

// Builds the tree from the parser's events and stops at the first duplicate member or
// nesting too deep.
class TreeBuilder {
  public:
    TreeBuilder(std::string_view text, const char* const& last_read, const ReadOptions& options,
                OffsetTable* offsets = nullptr)
        : text_(text), last_read_(last_read), options_(options), offsets_(offsets) {
        if (text.starts_with(BYTE_ORDER_MARK)) {
            resume_ = BYTE_ORDER_MARK.size();
        }
    }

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
        resume_ = last_read_offset() + 1;
        if (options_.reject_duplicate_members && !open_maps_.back() &&
            containers_.back()->contains(name)) {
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

    // Where the value the parser has just reported starts: past the white space and the
    // separator that follow the previous event. The parser reports a value once it has read it
    // (a number with the character behind it), so its own position is past the value.
    std::size_t value_start() const {
        std::size_t at = std::min(resume_, text_.size());
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' ||
                                     text_[at] == '\r' || text_[at] == ',' || text_[at] == ':')) {
            ++at;
        }
        return at;
    }

    void record_offset(Tree* value, std::size_t offset) {
        if (containers_.empty()) {
            offsets_->root = offset;
        } else if (containers_.back()->is_array()) {
            offsets_->pending.back().push_back(offset);
        } else {
            // Members of an object keep their address as the object grows.
            // A repeated map key replaces the earlier value in place.
            offsets_->offsets.insert_or_assign(value, offset);
        }
    }

    // Places a value in the open container (or as the root) and returns where it lives.
    Tree* insert(Tree&& value) {
        const std::size_t offset = offsets_ != nullptr ? value_start() : 0;
        resume_ = last_read_offset() + 1;
        Tree* placed = nullptr;
        if (containers_.empty()) {
            root_ = std::move(value);
            placed = &root_;
        } else if (Tree& container = *containers_.back(); container.is_array()) {
            container.push_back(std::move(value));
            placed = &container.back();
        } else {
            Tree& member = container[std::move(pending_key_)];
            member = std::move(value);
            placed = &member;
        }
        if (offsets_ != nullptr) {
            record_offset(placed, offset);
        }
        return placed;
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
        const bool map = opens_root_map(container);
        // Pointers stay valid: a container only grows while it is the innermost open one.
        containers_.push_back(insert(std::move(container)));
        open_maps_.push_back(map);
        if (offsets_ != nullptr) {
            offsets_->pending.emplace_back();
        }
        return true;
    }

    bool close() {
        resume_ = last_read_offset() + 1;
        if (offsets_ != nullptr) {
            // The array is complete, so its elements stay where they are now; moving the array
            // itself moves none of them.
            const Tree& closed = *containers_.back();
            const std::vector<std::size_t>& elements = offsets_->pending.back();
            for (std::size_t i = 0; i < elements.size(); ++i) {
                offsets_->offsets.insert_or_assign(&closed[i], elements[i]);
            }
            offsets_->pending.pop_back();
        }
        containers_.pop_back();
        open_maps_.pop_back();
        return true;
    }

    // Whether `container`, about to be placed, is the value of one of the root object's members
    // that ReadOptions::root_maps names.
    bool opens_root_map(const Tree& container) const {
        if (!container.is_object() || containers_.size() != 1 || !containers_.back()->is_object()) {
            return false;
        }
        return std::ranges::find(options_.root_maps, pending_key_) != options_.root_maps.end();
    }

    std::string_view text_;
    const char* const& last_read_;
    const ReadOptions& options_;
    OffsetTable* offsets_;
    // The offset just past the last event the parser reported.
    std::size_t resume_ = 0;
    Tree root_;
    std::vector<Tree*> containers_;
    // Per open container, whether it is one of the root maps.
    std::vector<bool> open_maps_;
    Tree::string_t pending_key_;
    ReadError error_;
};

// Parses `text` into a tree, recording where each value starts when `offsets` is given.
ReadResult<Tree> build_tree(std::string_view text, const ReadOptions& options,
                            OffsetTable* offsets) {
    const char* last_read = nullptr;
    TreeBuilder builder(text, last_read, options, offsets);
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

}  // namespace

ReadResult<Tree> parse(std::string_view text, const ReadOptions& options) {
    return build_tree(text, options, nullptr);
}

LocatedTree::LocatedTree(std::string_view text) : text_(text), root_(std::make_unique<Tree>()) {}
LocatedTree::LocatedTree(LocatedTree&&) noexcept = default;
LocatedTree& LocatedTree::operator=(LocatedTree&&) noexcept = default;
LocatedTree::~LocatedTree() = default;

void LocatedTree::locate(ReadError& error) const {
    if (error.value == nullptr) {
        return;
    }
    if (const auto found = offsets_.find(error.value); found != offsets_.end()) {
        error.position = TextPosition::at(text_, found->second);
    }
}

ReadResult<LocatedTree> parse_located(std::string_view text, const ReadOptions& options) {
    LocatedTree located(text);
    OffsetTable table{located.offsets_};
    *located.root_ = RZ_TRY(build_tree(text, options, &table));
    located.offsets_.emplace(located.root_.get(), table.root);
    return located;
}

}  // namespace razuvod::json
