/*
 * Walks a page's content stream once, from front to back, and turns its syntax into text
 * operations for a visitor. The main loop picks a token reader by the next character. Operands
 * collect in a small ring until an operator word consumes them, while strings inside a top-level
 * array go straight to the visitor. Decoded strings and names pass through one shared buffer, so a
 * token must be used before the next is read. An error from the budget or the visitor ends the
 * walk at once and is returned to the caller.
 */
#include "rag/ingest/pdf_text_operations.hpp"

#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include "rag/ingest/pdf_lexical.hpp"

namespace razuvod::rag {
namespace {

using Kind = PdfTextOperation::Kind;

// The text operators take at most three operands; older ones are dropped, so a long run of
// operands without an operator takes no memory.
constexpr std::size_t KEPT_OPERANDS = 8;

// An array or dictionary is kept as one Other operand without its contents, so it holds its place
// among the operands and is never taken for a number, string or name.
struct Operand {
    enum class Type { Number, String, Name, Other };
    Type type = Type::Other;
    double number = 0;
    // A string's bytes, a name with its slash.
    std::string text;
};

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

class ContentReader {
  public:
    // Budget and visitor are held by reference and the content as a view, so all three must
    // outlive the reader.
    ContentReader(std::string_view data, DocumentBudget& budget, const TextOperationVisitor& visit)
        : data_(data), budget_(budget), visit_(visit) {}

    // Each branch moves pos_ forward by at least one byte, which is what ends the loop on
    // malformed content.
    Result<void> run() {
        while (pos_ < data_.size()) {
            const char c = data_[pos_];
            if (is_pdf_white_space(c)) {
                ++pos_;
            } else if (c == '%') {
                skip_comment();
            } else if (c == '(') {
                RZ_TRY(budget_.spend_content_objects(1));
                read_literal();
                RZ_TRY(on_string());
            } else if (c == '<' && next_is('<')) {
                // The double bracket has to be tested before the single one, or a dictionary's
                // start would be read as a hexadecimal string.
                pos_ += 2;
                RZ_TRY(open('<'));
            } else if (c == '<') {
                RZ_TRY(budget_.spend_content_objects(1));
                read_hex();
                RZ_TRY(on_string());
            } else if (c == '>' && next_is('>')) {
                pos_ += 2;
                RZ_TRY(close());
            } else if (c == '[') {
                ++pos_;
                RZ_TRY(open('['));
            } else if (c == ']') {
                ++pos_;
                RZ_TRY(close());
            } else if (c == '/') {
                RZ_TRY(budget_.spend_content_objects(1));
                const std::string_view name = read_name();
                // A name inside an array or dictionary is still read and counted, to get past it,
                // but is not an operand of the coming operator.
                if (open_.empty()) {
                    push(Operand::Type::Name).text.assign(name);
                }
            } else if (is_pdf_delimiter(c)) {
                ++pos_;  // a stray ')', '>', '{' or '}'
            } else {
                RZ_TRY(budget_.spend_content_objects(1));
                // The word holds at least one byte, since white space and delimiters were taken by
                // the branches above; on_word relies on this when it looks at the first character.
                RZ_TRY(on_word(read_word()));
            }
        }
        return {};
    }

  private:
    bool next_is(char c) const { return pos_ + 1 < data_.size() && data_[pos_ + 1] == c; }

    void skip_comment() {
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') {
            ++pos_;
        }
    }

    // A literal string into scratch_: escapes read, an end of line inside it a line feed.
    void read_literal() {
        scratch_.clear();
        ++pos_;
        // Counts open parentheses, so balanced inner pairs stay in the text: (a(b)c) gives a(b)c.
        // An unclosed literal runs to the end of the content and keeps what was read.
        int parens = 1;
        while (pos_ < data_.size()) {
            const char c = data_[pos_++];
            if (c == '\\') {
                read_escape();
            } else if (c == '(') {
                ++parens;
                scratch_ += c;
            } else if (c == ')') {
                if (--parens == 0) {
                    return;
                }
                scratch_ += c;
            } else if (c == '\r') {
                scratch_ += '\n';
                // A carriage return and line feed pair gives one line feed, not two.
                if (pos_ < data_.size() && data_[pos_] == '\n') {
                    ++pos_;
                }
            } else {
                scratch_ += c;
            }
        }
    }

    void read_escape() {
        if (pos_ == data_.size()) {
            return;
        }
        const char e = data_[pos_++];
        switch (e) {
            case 'n':
                scratch_ += '\n';
                return;
            case 'r':
                scratch_ += '\r';
                return;
            case 't':
                scratch_ += '\t';
                return;
            case 'b':
                scratch_ += '\b';
                return;
            case 'f':
                scratch_ += '\f';
                return;
            case '\r':
                // A line continuation.
                if (pos_ < data_.size() && data_[pos_] == '\n') {
                    ++pos_;
                }
                return;
            case '\n':
                return;
            default:
                break;
        }
        // For a character with no special meaning only the backslash is dropped, which also covers
        // escaped parentheses and the backslash itself.
        if (!is_octal(e)) {
            scratch_ += e;
            return;
        }
        // One to three octal digits make a byte: \053 goes 0, 5, 5 * 8 + 3 = 43, a plus sign.
        // Three digits can reach 511, so the mask keeps the low eight bits.
        int value = e - '0';
        for (int digits = 1; digits < 3 && pos_ < data_.size() && is_octal(data_[pos_]); ++digits) {
            value = value * 8 + (data_[pos_++] - '0');
        }
        scratch_ += static_cast<char>(value & 0xFF);
    }

    // A hexadecimal string into scratch_: white space passed over, an odd last digit followed
    // by 0.
    void read_hex() { pos_ = read_pdf_hex_string(data_, pos_, scratch_); }

    // A name with its slash, #xx escapes read, into scratch_.
    std::string_view read_name() {
        scratch_.assign(1, '/');
        ++pos_;
        while (pos_ < data_.size() && !is_pdf_white_space(data_[pos_]) &&
               !is_pdf_delimiter(data_[pos_])) {
            const char c = data_[pos_++];
            // pos_ already stands after the #, so both digits must lie at pos_ and pos_ + 1. With
            // them, #41 gives 4 * 16 + 1 = 65, the letter A; otherwise the # stays as an ordinary
            // character.
            if (c == '#' && pos_ + 1 < data_.size() && pdf_hex_digit(data_[pos_]) >= 0 &&
                pdf_hex_digit(data_[pos_ + 1]) >= 0) {
                scratch_ += static_cast<char>(pdf_hex_digit(data_[pos_]) * 16 +
                                              pdf_hex_digit(data_[pos_ + 1]));
                pos_ += 2;
            } else {
                scratch_ += c;
            }
        }
        // The view points into scratch_ and is good only until the next string or name is read.
        return scratch_;
    }

    std::string_view read_word() {
        const std::size_t start = pos_;
        while (pos_ < data_.size() && !is_pdf_white_space(data_[pos_]) &&
               !is_pdf_delimiter(data_[pos_])) {
            ++pos_;
        }
        return data_.substr(start, pos_ - start);
    }

    Result<void> open(char bracket) {
        RZ_TRY(budget_.spend_content_objects(1));
        // Equality is enough, as the depth grows by one at a time and is checked before each push.
        if (open_.size() == budget_.limits().nesting_depth) {
            return std::unexpected(budget_.nesting_exceeded());
        }
        open_.push_back(bracket);
        // Only an array at the top level can be a TJ's, so the state for its strings and numbers
        // starts afresh here and not for nested ones.
        if (bracket == '[' && open_.size() == 1) {
            array_strings_ = false;
            pending_adjust_ = 0;
        }
        return {};
    }

    // Closes the innermost bracket whichever kind it is; a closing bracket with nothing open is
    // passed over.
    Result<void> close() {
        if (open_.empty()) {
            return {};
        }
        open_.pop_back();
        if (!open_.empty()) {
            return {};
        }
        // A TJ's displacement after its last string still moves the text position.
        if (array_strings_ && pending_adjust_ != 0) {
            RZ_TRY(visit_({Kind::Adjust, {}, {pending_adjust_}}));
        }
        array_strings_ = false;
        pending_adjust_ = 0;
        // The whole array or dictionary becomes one operand once its outermost bracket closes.
        push(Operand::Type::Other);
        return {};
    }

    bool in_text_array() const { return open_.size() == 1 && open_.front() == '['; }

    // In a top-level array the numbers gathered so far go out before the string, so [(A) -100 -20
    // (B)] gives ShowText A, Adjust -120, ShowText B. Outside brackets the string waits for its
    // operator; deeper down it is dropped.
    Result<void> on_string() {
        if (in_text_array()) {
            if (pending_adjust_ != 0) {
                RZ_TRY(visit_({Kind::Adjust, {}, {pending_adjust_}}));
                pending_adjust_ = 0;
            }
            array_strings_ = true;
            return visit_({Kind::ShowText, scratch_});
        }
        if (open_.empty()) {
            push(Operand::Type::String).text.assign(scratch_);
        }
        return {};
    }

    Result<void> on_word(std::string_view word) {
        const char first = word.front();
        if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
            on_number(word);
            return {};
        }
        // Words inside brackets are never run as operators.
        if (!open_.empty()) {
            return {};
        }
        if (word == "true" || word == "false" || word == "null") {
            push(Operand::Type::Other);
            return {};
        }
        RZ_TRY(on_operator(word));
        // Operands belong to one operator, so they are forgotten after it, whether or not it was a
        // text operator. Their slots are refilled by later pushes.
        count_ = 0;
        return {};
    }

    void on_number(std::string_view word) {
        // std::from_chars does not accept a leading plus sign, so it is cut off first.
        std::string_view digits = word.front() == '+' ? word.substr(1) : word;
        double value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole word must be a number: 12abc becomes an Other operand, which still takes its
        // place, or adds 0 inside a text array.
        const bool number = error == std::errc() && end == digits.data() + digits.size();
        if (in_text_array()) {
            pending_adjust_ += number ? value : 0;
        } else if (open_.empty()) {
            Operand& operand = push(number ? Operand::Type::Number : Operand::Type::Other);
            operand.number = number ? value : 0;
        }
    }

    Result<void> on_operator(std::string_view op) {
        if (op == "BT") {
            return visit_({Kind::BeginText});
        }
        if (op == "Tf") {
            // The name must stand right before the last operand, the size; otherwise the current
            // font stays selected.
            if (count_ >= 2 && from_end(1).type == Operand::Type::Name) {
                return visit_({Kind::SelectFont, from_end(1).text, numbers(1)});
            }
            return {};
        }
        if (op == "T*") {
            return visit_({Kind::NextLine});
        }
        if (op == "Td") {
            return visit_({Kind::MoveLine, {}, numbers(2)});
        }
        if (op == "TD") {
            const std::array<double, 6> move = numbers(2);
            // For 0 -14 TD the leading becomes 14, then the move by (0, -14) follows.
            RZ_TRY(visit_({Kind::SetLeading, {}, {-move[1]}}));
            return visit_({Kind::MoveLine, {}, move});
        }
        if (op == "Tm") {
            return visit_({Kind::SetMatrix, {}, numbers(6)});
        }
        if (op == "TL") {
            return visit_({Kind::SetLeading, {}, numbers(1)});
        }
        if (op == "Tc") {
            return visit_({Kind::CharSpacing, {}, numbers(1)});
        }
        if (op == "Tw") {
            return visit_({Kind::WordSpacing, {}, numbers(1)});
        }
        if (op == "Tz") {
            return visit_({Kind::HorizontalScale, {}, numbers(1)});
        }
        if (op == "Tj") {
            return show_last_string();
        }
        if (op == "'") {
            RZ_TRY(visit_({Kind::NextLine}));
            return show_last_string();
        }
        if (op == "\"") {
            // The operands are word spacing, character spacing and string, in that order. With
            // fewer than three the spacings stay as they were, but the line still advances.
            if (count_ >= 3) {
                RZ_TRY(visit_({Kind::WordSpacing, {}, {number_from_end(2)}}));
                RZ_TRY(visit_({Kind::CharSpacing, {}, {number_from_end(1)}}));
            }
            RZ_TRY(visit_({Kind::NextLine}));
            return show_last_string();
        }
        if (op == "Do") {
            if (count_ >= 1 && from_end(0).type == Operand::Type::Name) {
                return visit_({Kind::DrawObject, from_end(0).text});
            }
            return {};
        }
        if (op == "ID") {
            // pos_ stands just after ID here, as the word was read before its operator runs. The
            // binary data must be skipped or its bytes would be read as tokens.
            skip_inline_image();
        }
        return {};
    }

    Result<void> show_last_string() {
        if (count_ >= 1 && from_end(0).type == Operand::Type::String) {
            return visit_({Kind::ShowText, from_end(0).text});
        }
        return {};
    }

    // Inline image data run from one white space after ID up to white space, EI and white
    // space (or the end).
    void skip_inline_image() {
        // Starts one byte on, so that data_[pos_ - 1] is the white space after ID and an EI
        // directly behind it is found. Without a matching EI the rest of the content is passed
        // over.
        for (++pos_; pos_ < data_.size(); ++pos_) {
            if (is_pdf_white_space(data_[pos_ - 1]) && data_.substr(pos_, 2) == "EI" &&
                (pos_ + 2 == data_.size() || is_pdf_white_space(data_[pos_ + 2]))) {
                pos_ += 2;
                return;
            }
        }
    }

    // Takes the next slot of the ring, overwriting the oldest operand once eight are held. The
    // slot is reset, since it may carry values from an earlier operator.
    Operand& push(Operand::Type type) {
        Operand& operand = operands_[next_];
        next_ = (next_ + 1) % KEPT_OPERANDS;
        count_ += count_ < KEPT_OPERANDS ? 1 : 0;
        operand.type = type;
        operand.number = 0;
        operand.text.clear();
        return operand;
    }

    // The operand `back` places before the last one (0: the last).
    const Operand& from_end(std::size_t back) const {
        // Adding KEPT_OPERANDS before subtracting keeps the unsigned index from wrapping below
        // zero: with next_ at 0 the last operand is (0 + 8 - 1 - 0) % 8 = 7. `back` must be less
        // than KEPT_OPERANDS.
        return operands_[(next_ + KEPT_OPERANDS - 1 - back) % KEPT_OPERANDS];
    }

    double number_from_end(std::size_t back) const {
        return back < count_ && from_end(back).type == Operand::Type::Number ? from_end(back).number
                                                                             : 0;
    }

    // The last `count` operands as numbers, in order (missing ones 0).
    std::array<double, 6> numbers(std::size_t count) const {
        std::array<double, 6> values{};
        for (std::size_t i = 0; i < count; ++i) {
            // For 5 7 Td, i = 0 reads one place back, 5, and i = 1 the last, 7. Missing operands
            // are the leading ones, so 7 Td gives 0 and 7.
            values[i] = number_from_end(count - 1 - i);
        }
        return values;
    }

    std::string_view data_;
    std::size_t pos_ = 0;
    DocumentBudget& budget_;
    const TextOperationVisitor& visit_;
    // Shared by strings and names; a string in a text array is handed to the visitor as a view of
    // it.
    std::string scratch_;
    std::array<Operand, KEPT_OPERANDS> operands_{};
    std::size_t next_ = 0;
    // How many slots belong to the coming operator, at most KEPT_OPERANDS; older slots may hold
    // stale values.
    std::size_t count_ = 0;
    // The open arrays and dictionaries, '[' or '<' each.
    std::vector<char> open_;
    // Of the array open at the top level: whether it held a string, and the sum of its numbers
    // since its last string.
    bool array_strings_ = false;
    double pending_adjust_ = 0;
};

}  // namespace

Result<void> for_each_text_operation(std::string_view content, DocumentBudget& budget,
                                     const TextOperationVisitor& visit) {
    // A new reader for each call keeps its own position and operands, so a visitor may start
    // another reading from within its call, as the replay does for forms, with the budget shared.
    return ContentReader(content, budget, visit).run();
}

}  // namespace razuvod::rag
