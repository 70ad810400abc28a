/*
 * Builds the errors of JSON reading and renders them as plain or debug text. The factory functions
 * fix the kind and wording but leave the position empty, as they are given only names, lengths and
 * descriptions. Once a position is set, both renderings include it.
 */
#include "json/read_error.hpp"

#include <fmt/format.h>

namespace razuvod::json {

TextPosition TextPosition::at(std::string_view text, std::size_t offset) {
    TextPosition position;
    position.offset = offset;
    const std::string_view before = text.substr(0, offset);
    for (const char c : before) {
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

std::string ReadError::to_string() const {
    if (!position) {
        return message;
    }
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

void ReadError::write_text(std::string& out) const {
    out += to_string();
}

void ReadError::write_debug(std::string& out) const {
    out += "ReadError { kind: ";
    // The namespace is spelled out because the member to_string would otherwise hide the free
    // function for kinds.
    out += json::to_string(kind);
    out += ", message: ";
    write_quoted(out, message);
    out += ", position: ";
    if (position) {
        // Doubled braces are the format library's escape for literal ones.
        out += fmt::format("Some(TextPosition {{ offset: {}, line: {}, column: {} }})",
                           position->offset, position->line, position->column);
    } else {
        out += "None";
    }
    out += " }";
}

// There is no default case, so a compiler can warn when a new kind is left out; the final return
// serves values outside the enumeration.
std::string_view to_string(ReadErrorKind kind) {
    switch (kind) {
        case ReadErrorKind::Syntax:
            return "Syntax";
        case ReadErrorKind::TooDeep:
            return "TooDeep";
        case ReadErrorKind::DuplicateMember:
            return "DuplicateMember";
        case ReadErrorKind::MissingField:
            return "MissingField";
        case ReadErrorKind::InvalidType:
            return "InvalidType";
        case ReadErrorKind::InvalidValue:
            return "InvalidValue";
        case ReadErrorKind::InvalidLength:
            return "InvalidLength";
        case ReadErrorKind::UnknownVariant:
            return "UnknownVariant";
    }
    return "Unknown";
}

ReadError missing_field(std::string_view key) {
    return {ReadErrorKind::MissingField, fmt::format("missing field `{}`", key), std::nullopt};
}

ReadError duplicate_field(std::string_view key) {
    return {ReadErrorKind::DuplicateMember, fmt::format("duplicate field `{}`", key), std::nullopt};
}

ReadError invalid_type(std::string_view found, std::string_view expected) {
    return {ReadErrorKind::InvalidType,
            fmt::format("invalid type: {}, expected {}", found, expected), std::nullopt};
}

ReadError invalid_value(std::string_view found, std::string_view expected) {
    return {ReadErrorKind::InvalidValue,
            fmt::format("invalid value: {}, expected {}", found, expected), std::nullopt};
}

// The number follows "invalid length" without a colon, unlike the type and value messages.
ReadError invalid_length(std::size_t length, std::string_view expected) {
    return {ReadErrorKind::InvalidLength,
            fmt::format("invalid length {}, expected {}", length, expected), std::nullopt};
}

// The ending depends on how many names are allowed: none, one, or a list. For `C` against `A` and
// `B` the loop adds "`A`" and then ", `B`", so the separator comes before every name but the
// first.
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string expected;
    if (variants.empty()) {
        expected = "there are no variants";
    } else if (variants.size() == 1) {
        expected = fmt::format("expected `{}`", variants.front());
    } else {
        expected = "expected one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", variants[i]);
        }
    }
    return {ReadErrorKind::UnknownVariant, fmt::format("unknown variant `{}`, {}", name, expected),
            std::nullopt};
}

}  // namespace razuvod::json
