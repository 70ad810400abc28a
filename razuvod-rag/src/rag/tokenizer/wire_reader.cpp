/*
 * Decodes the Protocol Buffers wire format field by field from a view of bytes it does not own.
 * The reader's only state is the view of the bytes left, which shrinks from the front as values
 * are read. A caller takes a tag(), then reads the value its wire type announces or hands the tag
 * to skip(), until at_end(). Skipping a group alternates between skip_value and skip_group up to
 * the matching end tag. Failures come back as plain text, and bytes consumed before a failure are
 * not put back.
 */
#include "rag/tokenizer/wire_reader.hpp"

#include <limits>

#include <fmt/format.h>

namespace razuvod::rag {
namespace {

// Nested groups deeper than this are refused, so a crafted input cannot exhaust the stack.
constexpr int MAX_GROUP_DEPTH = 100;
// At 7 bits per byte nine bytes carry 63 bits, so a 64-bit value can need a tenth.
constexpr int MAX_VARINT_BYTES = 10;

}  // namespace

void ProtobufError::write_text(std::string& out) const {
    out += message_;
}

void ProtobufError::write_debug(std::string& out) const {
    out += "ProtobufError(";
    write_quoted(out, message_);
    out += ')';
}

// The check comes first because first() and subspan() are undefined for a count beyond the view.
// On failure nothing is consumed; `what` only names the value in the error text.
WireResult<std::span<const std::byte>> WireReader::take(std::size_t count, const char* what) {
    if (count > rest_.size()) {
        return std::unexpected(
            fmt::format("{} of {} bytes exceeds the {} bytes left", what, count, rest_.size()));
    }
    const std::span<const std::byte> taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
}

// Gathers 7 bits per byte, lowest group first, up to a byte without the 0x80 bit: AC 02 gives 0x2C
// | 2 << 7 = 300.
WireResult<std::uint64_t> WireReader::varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < MAX_VARINT_BYTES; ++i) {
        if (rest_.empty()) {
            return std::unexpected(std::string("truncated varint"));
        }
        const auto byte = static_cast<std::uint8_t>(rest_.front());
        rest_ = rest_.subspan(1);
        // The tenth byte holds the 64th bit only.
        if (i == MAX_VARINT_BYTES - 1 && byte > 1) {
            return std::unexpected(std::string("varint overflows 64 bits"));
        }
        // Widened before the shift, which reaches 63 on the tenth byte.
        value |= static_cast<std::uint64_t>(byte & 0x7FU) << (7 * i);
        if ((byte & 0x80U) == 0) {
            return value;
        }
    }
    return std::unexpected(std::string("varint overflows 64 bits"));
}

// A key is the field number shifted left by 3, with the wire type in the low three bits: 0x12 is
// field 2, wire type 2.
WireResult<FieldTag> WireReader::tag() {
    const WireResult<std::uint64_t> key = varint();
    if (!key) {
        return std::unexpected(key.error());
    }
    if (*key > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(fmt::format("tag {} above 32 bits", *key));
    }
    const auto wire_type = static_cast<std::uint8_t>(*key & 0x7U);
    // Refusing 6 and 7 here keeps the cast at the end within the declared enumerators.
    if (wire_type > static_cast<std::uint8_t>(WireType::Fixed32)) {
        return std::unexpected(fmt::format("invalid wire type {}", wire_type));
    }
    const auto number = static_cast<std::uint32_t>(*key >> 3);
    if (number == 0) {
        return std::unexpected(std::string("invalid field number 0"));
    }
    return FieldTag{number, static_cast<WireType>(wire_type)};
}

WireResult<std::uint32_t> WireReader::fixed32() {
    const WireResult<std::span<const std::byte>> bytes = take(4, "32-bit value");
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    std::uint32_t value = 0;
    // The bytes are little-endian, so starting at the last one gives the same value on every host:
    // 01 02 00 00 becomes 0x0201 = 513. The index is signed so that the loop can end below zero.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>((*bytes)[static_cast<std::size_t>(i)]);
    }
    return value;
}

// The result is a view into the reader's input, not a copy, and is valid only as long as those
// bytes are.
WireResult<std::span<const std::byte>> WireReader::length_delimited() {
    const WireResult<std::uint64_t> length = varint();
    if (!length) {
        return std::unexpected(length.error());
    }
    // Compared before the cast to size_t, which could shorten a huge length where size_t is
    // narrower than 64 bits.
    if (*length > rest_.size()) {
        return std::unexpected(
            fmt::format("length {} exceeds the {} bytes left", *length, rest_.size()));
    }
    return take(static_cast<std::size_t>(*length), "value");
}

WireResult<void> WireReader::skip(const FieldTag& field) {
    return skip_value(field, 0);
}

WireResult<void> WireReader::skip_value(const FieldTag& field, int depth) {
    switch (field.wire_type) {
        case WireType::Varint: {
            const WireResult<std::uint64_t> value = varint();
            return value ? WireResult<void>() : std::unexpected(value.error());
        }
        case WireType::Fixed64: {
            const auto value = take(8, "64-bit value");
            return value ? WireResult<void>() : std::unexpected(value.error());
        }
        case WireType::LengthDelimited: {
            const auto value = length_delimited();
            return value ? WireResult<void>() : std::unexpected(value.error());
        }
        case WireType::StartGroup:
            return skip_group(field.number, depth + 1);
        // skip_group consumes the end tag of each group it skips, so one that arrives here closes
        // nothing being skipped.
        case WireType::EndGroup:
            return std::unexpected(fmt::format("unexpected end of group {}", field.number));
        case WireType::Fixed32: {
            const auto value = take(4, "32-bit value");
            return value ? WireResult<void>() : std::unexpected(value.error());
        }
    }
    return std::unexpected(std::string("invalid wire type"));
}

// The outermost group has depth 1, so 100 nested groups pass and the 101st is refused before its
// content is read.
WireResult<void> WireReader::skip_group(std::uint32_t number, int depth) {
    if (depth > MAX_GROUP_DEPTH) {
        return std::unexpected(fmt::format("groups nested deeper than {}", MAX_GROUP_DEPTH));
    }
    while (true) {
        if (rest_.empty()) {
            return std::unexpected(fmt::format("group {} without its end", number));
        }
        const WireResult<FieldTag> inner = tag();
        if (!inner) {
            return std::unexpected(inner.error());
        }
        if (inner->wire_type == WireType::EndGroup) {
            if (inner->number != number) {
                return std::unexpected(
                    fmt::format("group {} ended by the end of group {}", number, inner->number));
            }
            return {};
        }
        // The depth is passed unchanged because skip_value adds one itself when `inner` opens
        // another group.
        const WireResult<void> skipped = skip_value(*inner, depth);
        if (!skipped) {
            return skipped;
        }
    }
}

WireResult<void> expect_wire_type(const FieldTag& field, WireType expected) {
    if (field.wire_type == expected) {
        return {};
    }
    return std::unexpected(fmt::format("wire type {} where {} was expected",
                                       static_cast<int>(field.wire_type),
                                       static_cast<int>(expected)));
}

}  // namespace razuvod::rag
