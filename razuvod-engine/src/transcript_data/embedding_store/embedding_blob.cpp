/*
 * Converts embeddings to bytes and back through the bit pattern of each float, so values survive
 * the round trip exactly. Shifts fix the byte order whatever the machine's own.
 */
#include "transcript_data/embedding_store/embedding_blob.hpp"

#include <bit>

namespace razuvod::engine {

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> embedding) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(embedding.size() * 4);
    for (const float value : embedding) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        // Lowest byte first: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    return bytes;
}

std::vector<float> embedding_from_blob(std::span<const std::uint8_t> bytes) {
    std::vector<float> embedding;
    embedding.reserve(bytes.size() / 4);
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t bits = 0;
        // Starts at the highest byte, which the later shifts move to the top.
        for (int i = 3; i >= 0; --i) {
            bits = (bits << 8) | bytes[at + static_cast<std::size_t>(i)];
        }
        embedding.push_back(std::bit_cast<float>(bits));
    }
    return embedding;
}

}  // namespace razuvod::engine
