/*
 * Encodes values as bytes and decodes them again, with lengths and variant indexes as varints and
 * fixed-width numbers lowest byte first. Writer appends to one buffer; Reader moves a position
 * through a payload and fetches bytes through take(), where running out of data is caught. Nothing
 * in the bytes names a field, so reads must follow the order of the writes. A failed read does not
 * rewind what it has consumed, so decoding should stop at the first error.
 */
#include "llm/process/bare.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>

#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::process::bare {
namespace {

// Nine groups of 7 bits cover 63 bits, so a 64-bit value needs a tenth byte for its last bit.
constexpr std::size_t MAX_VARINT_BYTES = 10;

template <class T>
void write_le(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Does not check the length: the caller must pass at least sizeof(T) bytes, as u32() and u64() do
// by taking exactly 4 and 8.
template <class T>
T read_le(std::span<const std::uint8_t> bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // The cast comes before the shift because a bare byte would be promoted to int, too narrow
        // for the shifts of 32 and more that a 64-bit value needs.
        value |= static_cast<T>(bytes[i]) << (8 * i);
    }
    return value;
}

}  // namespace

std::unexpected<ErrorStack> decode_error(std::string message, Location where) {
    return fail_no_display(DecodeError(std::move(message)), where);
}

void DecodeError::write_text(std::string& out) const {
    out += message_;
}

void DecodeError::write_debug(std::string& out) const {
    out += "DecodeError(";
    write_quoted(out, message_);
    out += ')';
}

void EncodeError::write_text(std::string& out) const {
    out += message_;
}

void EncodeError::write_debug(std::string& out) const {
    out += "EncodeError(";
    write_quoted(out, message_);
    out += ')';
}

// An absent text is the flag alone, with no length after it.
void Writer::optional_string(const std::optional<std::string>& text) {
    present(text.has_value());
    if (text) {
        string(*text);
    }
}

void Writer::uint(std::uint64_t value) {
    // Emits 7 bits at a time, lowest first, with the high bit set while more follow. 300 becomes
    // AC 02: the low bits 2C with the high bit set, then 300 >> 7 = 2.
    while (value >= 0x80) {
        bytes_.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::u32(std::uint32_t value) {
    write_le(bytes_, value);
}

void Writer::u64(std::uint64_t value) {
    write_le(bytes_, value);
}

void Writer::f32(float value) {
    u32(std::bit_cast<std::uint32_t>(value));
}

void Writer::string(std::string_view text) {
    uint(text.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void Writer::data(std::span<const std::uint8_t> bytes) {
    uint(bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

Result<void> Writer::path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // Checked before anything is written, so a refused path leaves the buffer unchanged.
    if (!utf8::is_valid(text)) {
        return fail_no_display(EncodeError("path contains invalid UTF-8 characters"));
    }
    string(text);
    return {};
}

// Compares against remaining() instead of adding size to the position, a sum that could wrap for a
// huge size. On failure the position stays put. The result is a view into the payload, not a copy.
Result<std::span<const std::uint8_t>> Reader::take(std::size_t size) {
    if (size > remaining()) {
        return decode_error(
            fmt::format("unexpected end of payload: {} bytes wanted, {} left", size, remaining()));
    }
    const auto bytes = bytes_.subspan(position_, size);
    position_ += size;
    return bytes;
}

Result<std::uint64_t> Reader::uint() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < MAX_VARINT_BYTES; ++i) {
        const std::uint8_t byte = RZ_TRY(take(1))[0];
        const std::uint64_t group = byte & 0x7F;
        // The tenth byte holds only the 64th bit.
        if (i == MAX_VARINT_BYTES - 1 && group > 1) {
            return decode_error("varint overflows 64 bits");
        }
        // Undoes the writer's split: for AC 02, 2C (44) is joined with 2 << 7 (256) to give 300.
        value |= group << (7 * i);
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    // Reached when the tenth byte still has its continuation bit set.
    return decode_error("varint longer than 10 bytes");
}

Result<std::uint8_t> Reader::u8() {
    return RZ_TRY(take(1))[0];
}

Result<std::uint32_t> Reader::u32() {
    return read_le<std::uint32_t>(RZ_TRY(take(4)));
}

Result<std::uint64_t> Reader::u64() {
    return read_le<std::uint64_t>(RZ_TRY(take(8)));
}

// Reinterprets the same 32 bits as two's complement, so FF FF FF FF reads as -1.
Result<std::int32_t> Reader::i32() {
    return static_cast<std::int32_t>(RZ_TRY(u32()));
}

Result<float> Reader::f32() {
    return std::bit_cast<float>(RZ_TRY(u32()));
}

Result<bool> Reader::boolean() {
    const std::uint8_t byte = RZ_TRY(u8());
    if (byte > 1) {
        return decode_error(fmt::format("invalid boolean byte {}", byte));
    }
    return byte == 1;
}

Result<bool> Reader::present() {
    const std::uint8_t flag = RZ_TRY(u8());
    if (flag > 1) {
        return decode_error(fmt::format("invalid optional flag {}", flag));
    }
    return flag == 1;
}

Result<std::string> Reader::string() {
    const std::size_t size = RZ_TRY(count());
    const auto bytes = RZ_TRY(take(size));
    // Copies the bytes out, so the text does not depend on the payload's lifetime.
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!utf8::is_valid(text)) {
        return decode_error("string is not valid UTF-8");
    }
    return text;
}

Result<std::vector<std::uint8_t>> Reader::data() {
    const std::size_t size = RZ_TRY(count());
    const auto bytes = RZ_TRY(take(size));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<std::filesystem::path> Reader::path() {
    return std::filesystem::path(RZ_TRY(string()));
}

// Reads a length and refuses one the rest of the payload cannot hold, so a caller may reserve
// space by it. With 10 bytes left and elements of at least 4 bytes, 10 / 4 = 2, so a count of 3
// fails. Dividing avoids the overflow that count times size could cause, and a minimum size of 0
// is treated as 1.
Result<std::size_t> Reader::count(std::size_t min_element_size) {
    const std::uint64_t count = RZ_TRY(uint());
    if (count > remaining() / std::max<std::size_t>(min_element_size, 1)) {
        return decode_error(
            fmt::format("length {} exceeds the {} bytes left in the payload", count, remaining()));
    }
    return static_cast<std::size_t>(count);
}

Result<std::optional<std::string>> Reader::optional_string() {
    if (!RZ_TRY(present())) {
        return std::nullopt;
    }
    return RZ_TRY(string());
}

// Returns an index below variant_count: with 3 variants, 2 passes and 3 is an error. The u32 limit
// is tested first, so an oversized index gets its own message and the final cast loses nothing.
Result<std::uint32_t> Reader::variant(std::uint32_t variant_count, std::string_view expected) {
    const std::uint64_t index = RZ_TRY(uint());
    if (index > std::numeric_limits<std::uint32_t>::max()) {
        return decode_error("Enum identifiers larger than u32 are not supported");
    }
    if (index >= variant_count) {
        if (expected.empty()) {
            return decode_error(fmt::format("invalid value: {}, expected variant index 0 <= i < {}",
                                            index, variant_count));
        }
        return decode_error(fmt::format("invalid value: {}, expected {}", index, expected));
    }
    return static_cast<std::uint32_t>(index);
}

}  // namespace razuvod::engine::llm::process::bare
