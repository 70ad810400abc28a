/*
 * Makes repeatable vectors from text without a model. The text is hashed once, each component
 * mixes that hash with its own index, and the result is scaled to unit length.
 */
#include "rag/embedding/mock_embedder.hpp"

#include <algorithm>

#include "rag/vector/unit_length.hpp"

namespace razuvod::rag {
namespace {

constexpr std::uint64_t HASH_START = 1469598103934665603ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3ULL;
constexpr std::uint32_t GOLDEN_RATIO_32 = 0x9E3779B1U;

std::vector<float> mock_vector(std::string_view text, std::size_t dim) {
    const std::uint64_t h = mock_text_hash(text);
    std::vector<float> vector(dim);
    for (std::size_t i = 0; i < dim; ++i) {
        const auto spread = static_cast<std::uint32_t>(i) * GOLDEN_RATIO_32;
        // The shift is at most 31, so the 32 bits taken lie within the 64-bit hash. From index 32
        // the shifts repeat, and `spread` keeps the components apart: indices 1 and 33 take the
        // same bits but mix them with different values.
        const auto bits = static_cast<std::uint32_t>(h >> (i % 32));
        vector[i] = static_cast<float>(spread ^ bits) * 0x1p-32f;
    }
    scale_to_unit_length(vector);
    return vector;
}

}  // namespace

MockEmbedder::MockEmbedder(std::size_t dim, std::size_t vocab)
    : dim_(dim), vocab_(std::max<std::size_t>(vocab, 1)) {}

Result<std::vector<std::vector<float>>> MockEmbedder::embed(
    std::span<const std::string_view> texts) {
    std::vector<std::vector<float>> vectors;
    vectors.reserve(texts.size());
    for (const std::string_view text : texts) {
        vectors.push_back(mock_vector(text, dim_));
    }
    return vectors;
}

std::uint64_t mock_text_hash(std::string_view text) {
    std::uint64_t h = HASH_START;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would change the high bits of the hash.
        h ^= static_cast<unsigned char>(c);
        h *= FNV_PRIME;
    }
    return h;
}

}  // namespace razuvod::rag
