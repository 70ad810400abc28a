#pragma once

// A text built into the program in a scrambled form, so that it does not stand in the binary
// as plain characters. This keeps it from casual reading, not from a determined one.

#include <array>
#include <cstddef>
#include <string>

namespace razuvod::app::crash_report {

namespace detail {
// A different mask for every position.
constexpr char mask_at(std::size_t i) {
    return static_cast<char>((0x5a + i * 0x3d) ^ (i >> 3));
}
}  // namespace detail

template <std::size_t N>
struct ObfuscatedText {
    std::array<char, N - 1> bytes{};

    // The text as it was written.
    std::string reveal() const {
        std::string text(bytes.size(), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            text[i] = static_cast<char>(bytes[i] ^ detail::mask_at(i));
        }
        return text;
    }
};

// Scrambles a string literal while compiling; the literal itself is not kept.
template <std::size_t N>
consteval ObfuscatedText<N> obfuscate(const char (&text)[N]) {
    ObfuscatedText<N> out;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        out.bytes[i] = static_cast<char>(text[i] ^ detail::mask_at(i));
    }
    return out;
}

}  // namespace razuvod::app::crash_report
