/*
 * Parses the settings record with a single forward pass over the text and one cursor, pos_. For
 * each element, skip_value() first finds where the value ends and checks its syntax; for a known
 * field that slice then goes through take() into a small tree, which the field's own reader stores
 * in the record. Interpreting slice by slice keeps an unusable value from spoiling the rest of the
 * record. The skip functions leave the cursor just after what they passed, and the callers deal
 * with white space and separators.
 */
#include "settings/direct_settings_reader.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "error_stack/result.hpp"
#include "json/reader.hpp"
#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "settings/settings_fields.hpp"

namespace razuvod::app::detail {

namespace {

// Nesting followed, as deep as the tree reader's.
constexpr std::size_t MAX_DEPTH = 128;

// Gives a pointer into SETTINGS_FIELDS itself, not to a copy, because read_object() computes the
// field's index from it. Null means an unknown key.
const SettingsField* field_named(std::string_view key) {
    const auto found =
        std::ranges::find_if(SETTINGS_FIELDS, [&](const SettingsField& f) { return f.key == key; });
    return found == SETTINGS_FIELDS.end() ? nullptr : &*found;
}

// Reads the record straight from the text: keys in file order, a repeated key fails, the
// values of unknown keys are skipped without being interpreted, and a value that cannot be
// taken whole (a number out of range) leaves its field empty with a log line.
class DirectReader {
  public:
    explicit DirectReader(std::string_view text) : text_(text) {}

    // `settings` arrives holding the values for absent keys, and only the fields met in the text
    // are changed. It is a by-value copy, so a failure halfway gives the caller an error and no
    // partly filled record.
    json::ReadResult<EngineSettings> read(EngineSettings settings) {
        skip_white_space();
        if (at('{')) {
            RZ_TRY(read_object(settings));
        } else if (at('[')) {
            RZ_TRY(read_array(settings));
        } else {
            // The value is skipped before its type is refused, so broken text such as `tru` is
            // reported as a syntax error and not as a wrong type.
            const std::string_view value = RZ_TRY(skip_value(0));
            const json::Tree tree = RZ_TRY(take(value));
            return std::unexpected(json::invalid_type(json::describe_value(tree), EXPECTED_RECORD));
        }
        skip_white_space();
        // Only white space may follow the record: `{} x` fails at the `x`.
        if (pos_ != text_.size()) {
            return std::unexpected(syntax("trailing characters"));
        }
        return settings;
    }

  private:
    json::ReadResult<void> read_object(EngineSettings& settings) {
        // One flag per table entry, at the same index as in SETTINGS_FIELDS. Unknown keys have no
        // flag, so they may repeat.
        std::array<bool, SETTINGS_FIELD_COUNT> seen{};
        ++pos_;
        skip_white_space();
        if (at('}')) {
            ++pos_;
            return {};
        }
        while (true) {
            skip_white_space();
            // Kept so that a duplicate is reported at the opening quote of the repeated key,
            // although the cursor is past its value by then.
            const std::size_t key_start = pos_;
            if (!at('"')) {
                return std::unexpected(syntax("key must be a string"));
            }
            const json::Tree key = RZ_TRY(take(RZ_TRY(skip_value(1))));
            skip_white_space();
            if (!at(':')) {
                return std::unexpected(syntax("expected `:`"));
            }
            ++pos_;
            skip_white_space();
            // Skipped before the key is looked up: the value of an unknown key must still be well
            // formed, but a number of any size passes.
            const std::string_view value = RZ_TRY(skip_value(1));
            if (const SettingsField* field = field_named(key.get_ref<const std::string&>())) {
                // The distance from the start of the table is the index: a pointer to the third
                // entry gives 2.
                bool& was_seen = seen[static_cast<std::size_t>(field - SETTINGS_FIELDS.data())];
                if (was_seen) {
                    json::ReadError error = json::duplicate_field(field->key);
                    error.position = json::TextPosition::at(text_, key_start);
                    return std::unexpected(std::move(error));
                }
                was_seen = true;
                RZ_TRY(read_field(settings, *field, value));
            }
            skip_white_space();
            if (at(',')) {
                // The next round demands a quote, so a trailing comma as in `{"a":1,}` fails with
                // "key must be a string".
                ++pos_;
            } else if (at('}')) {
                ++pos_;
                return {};
            } else {
                return std::unexpected(syntax("expected `,` or `}`"));
            }
        }
    }

    // Element N goes to entry N of SETTINGS_FIELDS, so the table's order is part of the format. A
    // shorter array, even an empty one, leaves the remaining fields as they came in.
    json::ReadResult<void> read_array(EngineSettings& settings) {
        ++pos_;
        skip_white_space();
        if (at(']')) {
            ++pos_;
            return {};
        }
        for (std::size_t index = 0;; ++index) {
            skip_white_space();
            const std::string_view value = RZ_TRY(skip_value(1));
            // Tested after the skip, so a surplus element with broken syntax gives the syntax
            // error. The length reported is that of the elements met so far, one more than the
            // table holds, not the full length of the array.
            if (index >= SETTINGS_FIELD_COUNT) {
                return std::unexpected(json::invalid_length(index + 1, EXPECTED_ELEMENTS));
            }
            RZ_TRY(read_field(settings, SETTINGS_FIELDS[index], value));
            skip_white_space();
            if (at(',')) {
                ++pos_;
            } else if (at(']')) {
                ++pos_;
                return {};
            } else {
                return std::unexpected(syntax("expected `,` or `]`"));
            }
        }
    }

    // `value` is a part of the text.
    json::ReadResult<void> read_field(EngineSettings& settings, const SettingsField& field,
                                      std::string_view value) const {
        // The syntax scan has passed, but the parser can still refuse the slice, for example over
        // a number too large to represent.
        auto tree = take(value);
        if (tree) {
            return field.read(settings, *tree);
        }
        json::ReadError error = std::move(tree).error();
        if (error.position) {
            // The parser counts from the start of the slice, so the position is moved to the whole
            // text: offset 5 in a value that begins at byte 40 becomes 45. The subtraction needs
            // `value` to point into text_.
            const auto start = static_cast<std::size_t>(value.data() - text_.data());
            error.position = json::TextPosition::at(text_, start + error.position->offset);
        }
        // The field's own reader decides what becomes of the value, so this need not end the whole
        // read.
        return field.read_untakeable(settings, error);
    }

    // The value as a whole, uninterpreted; duplicates inside it count once, as in the tree.
    static json::ReadResult<json::Tree> take(std::string_view value) {
        return json::parse(value, {.reject_duplicate_members = false});
    }

    // Passes over one value, checking only its syntax, and gives its text.
    json::ReadResult<std::string_view> skip_value(std::size_t depth) {
        const std::size_t start = pos_;
        if (pos_ >= text_.size()) {
            return std::unexpected(syntax("EOF while parsing a value"));
        }
        switch (text_[pos_]) {
            case '"':
                RZ_TRY(skip_string());
                break;
            case '{':
            case '[':
                RZ_TRY(skip_container(depth));
                break;
            case 't':
                RZ_TRY(skip_literal("true"));
                break;
            case 'f':
                RZ_TRY(skip_literal("false"));
                break;
            case 'n':
                RZ_TRY(skip_literal("null"));
                break;
            default:
                // Any other character lands here too; one that cannot start a number gives
                // "expected value".
                RZ_TRY(skip_number());
        }
        return text_.substr(start, pos_ - start);
    }

    json::ReadResult<void> skip_string() {
        ++pos_;
        while (pos_ < text_.size()) {
            // Unsigned, so that the bytes of non-ASCII UTF-8 characters do not turn negative where
            // char is signed and pass for control characters.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return {};
            }
            if (c < 0x20) {
                return std::unexpected(syntax("control character found while parsing a string"));
            }
            // A backslash takes the next byte with it, so an escaped quote does not end the
            // string. If the backslash is the last byte, pos_ ends up one past the size; the
            // loop's `<` test and the clamp in syntax() allow for that.
            pos_ += c == '\\' ? 2 : 1;
        }
        return std::unexpected(syntax("EOF while parsing a string"));
    }

    json::ReadResult<void> skip_container(std::size_t depth) {
        // The caller has already seen `{` or `[` here.
        const char close = text_[pos_] == '{' ? '}' : ']';
        const bool object = close == '}';
        // Bounds the recursion between this function and skip_value(), and with it the stack.
        // Values in the record start at depth 1, so 127 containers can be nested inside it and the
        // next one fails.
        if (depth >= MAX_DEPTH) {
            return std::unexpected(json::ReadError{json::ReadErrorKind::TooDeep,
                                                   "recursion limit exceeded",
                                                   json::TextPosition::at(text_, pos_)});
        }
        ++pos_;
        skip_white_space();
        if (at(close)) {
            ++pos_;
            return {};
        }
        while (true) {
            skip_white_space();
            if (object) {
                if (!at('"')) {
                    return std::unexpected(syntax("key must be a string"));
                }
                RZ_TRY(skip_string());
                skip_white_space();
                if (!at(':')) {
                    return std::unexpected(syntax("expected `:`"));
                }
                ++pos_;
                skip_white_space();
            }
            // One level deeper for the contents, which is what makes the limit above take effect.
            RZ_TRY(skip_value(depth + 1));
            skip_white_space();
            if (at(',')) {
                ++pos_;
            } else if (at(close)) {
                ++pos_;
                return {};
            } else {
                return std::unexpected(
                    syntax(object ? "expected `,` or `}`" : "expected `,` or `]`"));
            }
        }
    }

    json::ReadResult<void> skip_literal(std::string_view literal) {
        // Text that ends early, such as `nul`, gives a shorter piece and compares unequal. What
        // follows the word is left to the caller: in `truex` the literal passes and the `x` fails
        // as a missing separator.
        if (text_.substr(pos_, literal.size()) != literal) {
            return std::unexpected(syntax("expected value"));
        }
        pos_ += literal.size();
        return {};
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, of any size.
    json::ReadResult<void> skip_number() {
        if (at('-')) {
            ++pos_;
        }
        // A leading zero is the whole integer part. In `012` the cursor stops at the `1`, and the
        // caller then fails because it finds no separator.
        if (at('0')) {
            ++pos_;
        } else if (!skip_digits()) {
            return std::unexpected(syntax("expected value"));
        }
        if (at('.')) {
            ++pos_;
            // A point needs digits after it, so `1.` is refused, as is `1e+` below.
            if (!skip_digits()) {
                return std::unexpected(syntax("invalid number"));
            }
        }
        if (at('e') || at('E')) {
            ++pos_;
            if (at('+') || at('-')) {
                ++pos_;
            }
            if (!skip_digits()) {
                return std::unexpected(syntax("invalid number"));
            }
        }
        return {};
    }

    // Tells whether at least one digit was passed, which is how skip_number() spots a missing
    // part.
    bool skip_digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }

    void skip_white_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // False at the end of the text, so callers can test for a character without a bounds check of
    // their own.
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    json::ReadError syntax(std::string message) const {
        // The position is clamped because skip_string() can step past the end.
        return {json::ReadErrorKind::Syntax, std::move(message),
                json::TextPosition::at(text_, std::min(pos_, text_.size()))};
    }

    // Not owned: the caller's text must outlive the reader, and the slices handed around point
    // into it.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

json::ReadResult<EngineSettings> read_settings_directly(std::string_view text,
                                                        EngineSettings absent_key_record) {
    return DirectReader(text).read(std::move(absent_key_record));
}

}  // namespace razuvod::app::detail
