#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace razuvod::rag::testing {

// SentencePiece model files written field by field in the Protocol Buffers wire format.

inline std::string varint(std::uint64_t value) {
    std::string out;
    do {
        const auto low = static_cast<char>(value & 0x7FU);
        value >>= 7;
        out += value != 0 ? static_cast<char>(low | 0x80) : low;
    } while (value != 0);
    return out;
}

inline std::string tag(std::uint32_t number, std::uint8_t wire_type) {
    return varint((std::uint64_t{number} << 3) | wire_type);
}

inline std::string length_field(std::uint32_t number, std::string_view payload) {
    return tag(number, 2) + varint(payload.size()) + std::string(payload);
}

// An int32 field: a negative value takes ten bytes, as Protocol Buffers writes it.
inline std::string int32_field(std::uint32_t number, std::int32_t value) {
    return tag(number, 0) + varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

inline std::string float_field(std::uint32_t number, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    std::string out = tag(number, 5);
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((bits >> (8 * i)) & 0xFFU);
    }
    return out;
}

struct Piece {
    std::string text;
    std::optional<float> score;
};

inline std::string piece_field(const Piece& piece) {
    std::string message = length_field(1, piece.text);
    if (piece.score) {
        message += float_field(2, *piece.score);
    }
    return length_field(1, message);
}

// A model of the given pieces with a trainer of these settings (no trainer when `trainer` is
// false).
inline std::string model_file(const std::vector<Piece>& pieces,
                              std::optional<std::int32_t> model_type = 1,
                              std::optional<std::int32_t> unk_id = 0, bool trainer = true) {
    std::string out;
    for (const Piece& piece : pieces) {
        out += piece_field(piece);
    }
    if (trainer) {
        std::string spec;
        if (model_type) {
            spec += int32_field(3, *model_type);
        }
        if (unk_id) {
            spec += int32_field(40, *unk_id);
        }
        out += length_field(2, spec);
    }
    return out;
}

inline std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace razuvod::rag::testing
