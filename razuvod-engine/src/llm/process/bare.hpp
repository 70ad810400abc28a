#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"

// BARE, the binary encoding of every message between the application and its LLM worker:
// LEB128 varints for indexes, lengths and counts, fixed-width little-endian numbers, one flag
// byte for optional values. Values carry no names or tags; the reader knows the type.
namespace razuvod::engine::llm::process::bare {

// A payload that does not decode as the expected type.
class DecodeError final : public ErrorObject {
  public:
    explicit DecodeError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string message_;
};

// The failure of reading a message, as a DecodeError at the caller.
std::unexpected<ErrorStack> decode_error(std::string message,
                                         Location where = std::source_location::current());

// A value that has no encoded form.
class EncodeError final : public ErrorObject {
  public:
    explicit EncodeError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string message_;
};

// Appends encoded values to a byte buffer that grows as needed.
class Writer {
  public:
    void uint(std::uint64_t value);
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void f32(float value);
    void boolean(bool value) { u8(value ? 1 : 0); }
    void string(std::string_view text);
    void data(std::span<const std::uint8_t> bytes);
    // A file path as a string. A path that is not UTF-8 is refused ("path contains invalid
    // UTF-8 characters") and not written, so no damaged path reaches the peer; the caller
    // drops the unfinished payload.
    Result<void> path(const std::filesystem::path& path);
    // The flag byte of an optional value; the caller writes the value after a true flag.
    void present(bool present) { boolean(present); }
    void optional_string(const std::optional<std::string>& text);

    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    std::vector<std::uint8_t> take() && { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Reads encoded values from one payload. Bytes after the last value read are left alone.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // A varint of at most 10 bytes whose value fits 64 bits.
    Result<std::uint64_t> uint();
    Result<std::uint8_t> u8();
    Result<std::uint32_t> u32();
    Result<std::uint64_t> u64();
    Result<std::int32_t> i32();
    Result<float> f32();
    Result<bool> boolean();
    // Refuses bytes that are not UTF-8.
    Result<std::string> string();
    Result<std::vector<std::uint8_t>> data();
    Result<std::filesystem::path> path();
    // The flag byte of an optional value.
    Result<bool> present();
    Result<std::optional<std::string>> optional_string();
    // A list's element count, refused when the bytes left cannot hold that many elements of
    // at least `min_element_size` bytes, so a corrupt count never reserves memory.
    Result<std::size_t> count(std::size_t min_element_size = 1);
    // A union's variant index, refused unless it is below 2^32 ("Enum identifiers larger than
    // u32 are not supported") and below `variant_count` ("invalid value: {index}, expected
    // {expected}"); `expected` defaults to "variant index 0 <= i < {variant_count}".
    Result<std::uint32_t> variant(std::uint32_t variant_count, std::string_view expected = {});

    std::size_t remaining() const noexcept { return bytes_.size() - position_; }

  private:
    Result<std::span<const std::uint8_t>> take(std::size_t size);

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace razuvod::engine::llm::process::bare
