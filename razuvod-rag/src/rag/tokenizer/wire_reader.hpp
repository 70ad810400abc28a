#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::rag {

// Protocol Buffers data that cannot be decoded, with the message and field where decoding
// stopped: "failed to decode Protobuf message: SentencePieceModel.pieces: SentencePiece.piece:
// invalid UTF-8". Debug form: ProtobufError("...").
class ProtobufError final : public ErrorObject {
  public:
    explicit ProtobufError(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string message_;
};

// The wire types of the standard format; 6 and 7 do not exist.
enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

struct FieldTag {
    std::uint32_t number = 0;
    WireType wire_type = WireType::Varint;
};

// What went wrong, without the place; the message decoder adds message and field names.
template <class T>
using WireResult = std::expected<T, std::string>;

// Reads the fields of one message in the standard wire format. Every length is checked against
// the bytes left, so no read goes past the view.
class WireReader {
  public:
    explicit WireReader(std::span<const std::byte> bytes) : rest_(bytes) {}

    bool at_end() const noexcept { return rest_.empty(); }

    // The next field's number and wire type: refused are field number 0, wire types 6 and 7,
    // and tags above 32 bits.
    WireResult<FieldTag> tag();
    WireResult<std::uint64_t> varint();
    WireResult<std::uint32_t> fixed32();
    WireResult<std::span<const std::byte>> length_delimited();
    // Passes over the value of a field not read, by its wire type (a group up to its end).
    WireResult<void> skip(const FieldTag& field);

  private:
    WireResult<void> skip_group(std::uint32_t number, int depth);
    WireResult<void> skip_value(const FieldTag& field, int depth);
    WireResult<std::span<const std::byte>> take(std::size_t count, const char* what);

    std::span<const std::byte> rest_;
};

// Whether a known field came with its wire type; the text for one that did not.
WireResult<void> expect_wire_type(const FieldTag& field, WireType expected);

}  // namespace razuvod::rag
