#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace razuvod::engine {

// Two adjacent characters.
struct Bigram {
    char32_t first = 0;
    char32_t second = 0;

    friend bool operator==(const Bigram&, const Bigram&) = default;
};

struct BigramHash {
    std::size_t operator()(const Bigram& bigram) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{bigram.first} << 32) | bigram.second);
    }
};

using BigramCounts = std::unordered_map<Bigram, std::size_t, BigramHash>;

// How often each pair of adjacent characters occurs (nothing for fewer than two characters).
BigramCounts bigram_counts(std::u32string_view chars);

// Dice coefficient over character bigrams, white space and case included: 2 × shared bigrams
// ÷ all bigrams of both texts, in 0..1. A text of fewer than two characters is 1.0 when equal
// to the other and 0.0 otherwise. Segments that repeat earlier ones are recognised by it.
float dice_bigram_similarity(std::string_view a, std::string_view b);

}  // namespace razuvod::engine
