#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error_stack/error_object.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::json {

enum class ReadErrorKind {
    Syntax,           // not JSON text
    TooDeep,          // nesting beyond the reader's limit
    DuplicateMember,  // a key repeated within one object
    MissingField,
    InvalidType,
    InvalidValue,
    InvalidLength,
    UnknownVariant,
};

// Where in the text an error was found. `offset` counts bytes from 0; `line` and `column`
// count from 1, the column in bytes.
struct TextPosition {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 1;

    static TextPosition at(std::string_view text, std::size_t offset);

    bool operator==(const TextPosition&) const = default;
};

// A failure to read JSON: what went wrong and, for errors found in the text, where.
// An error object, so a failed read can be the root of an ErrorStack (to_error_stack).
class ReadError final : public ErrorObject {
  public:
    ReadError() = default;
    ReadError(ReadErrorKind error_kind, std::string error_message,
              std::optional<TextPosition> error_position = std::nullopt)
        : kind(error_kind), message(std::move(error_message)), position(error_position) {}

    ReadErrorKind kind = ReadErrorKind::Syntax;
    std::string message{};
    std::optional<TextPosition> position{};
    // The value of the tree being read that the error is about (the innermost one that failed),
    // valid while that tree lives; read_text() turns it into `position`.
    const Tree* value = nullptr;

    // Names `failed` as the value the error is about, unless a value inside it already is.
    ReadError&& about(const Tree& failed) && {
        if (value == nullptr) {
            value = &failed;
        }
        return std::move(*this);
    }

    // The message, followed by " at line {} column {}" when the position is known.
    std::string to_string() const;

    // The text form is to_string().
    void write_text(std::string& out) const override;
    // ReadError { kind: Syntax, message: "...", position: Some(TextPosition { offset: 3,
    // line: 1, column: 4 }) }
    void write_debug(std::string& out) const override;
};

// The name of the kind ("DuplicateMember").
std::string_view to_string(ReadErrorKind kind);

template <typename T>
using ReadResult = std::expected<T, ReadError>;

// The errors of record readers, with the texts the front-end and the logs expect.

// "missing field `{key}`"
ReadError missing_field(std::string_view key);
// "duplicate field `{key}`"
ReadError duplicate_field(std::string_view key);
// "invalid type: {found}, expected {expected}"; `found` as describe_value() gives it.
ReadError invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
ReadError invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
ReadError invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `{name}`, expected one of `A`, `B`" (or "expected `A`" for a single one,
// "there are no variants" for none).
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants);

}  // namespace razuvod::json
