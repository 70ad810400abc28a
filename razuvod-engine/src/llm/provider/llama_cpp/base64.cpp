/*
 * Decodes strict base64 in one pass. The length is checked first, then each symbol is looked up in
 * a 256-entry table and shifted into a group that yields three bytes at every fourth symbol. A
 * padded last group is finished after the loop. A failure returns a Base64Error with an offset and
 * none of the bytes decoded so far.
 */
#include "llm/provider/llama_cpp/base64.hpp"

#include <array>
#include <iterator>

#include <fmt/format.h>

namespace razuvod::engine::llm {

namespace {

constexpr std::uint8_t INVALID = 0xFF;

// Symbol values run from 0 to 63, so INVALID cannot collide with one.
constexpr std::array<std::uint8_t, 256> DECODE_TABLE = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(INVALID);
    constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<std::uint8_t>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

}  // namespace

void Base64Error::write_text(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "invalid base64 at offset {}: {}", offset_, reason_);
}

void Base64Error::write_debug(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "Base64Error {{ offset: {}, reason: ", offset_);
    write_quoted(out, reason_);
    out += " }";
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail(Base64Error(text.size(), "length is not a multiple of 4"));
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // The length is a non-zero multiple of 4 here, so the second-last character exists.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    // Only the one or two closing '=' are left out. Any other '=' reaches the table and fails:
    // "A===" is refused at offset 1.
    const std::size_t symbols = text.size() - padding;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const std::uint8_t value = DECODE_TABLE[static_cast<std::uint8_t>(text[i])];
        if (value == INVALID) {
            return fail(Base64Error(i, "not a symbol of the standard alphabet"));
        }
        group = (group << 6) | value;
        if (i % 4 == 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // The last group: two symbols carry one byte and four spare bits, three carry two bytes and
    // two spare bits; canonical text leaves the spare bits zero.
    if (padding == 2) {
        if ((group & 0xF) != 0) {
            return fail(Base64Error(symbols - 1, "non-zero trailing bits"));
        }
        // "QQ==" gives 16 and 16, so group is 0x410 and the byte 0x41; "QR==" would leave a spare
        // bit set.
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (padding == 1) {
        if ((group & 0x3) != 0) {
            return fail(Base64Error(symbols - 1, "non-zero trailing bits"));
        }
        // "QUI=" gives 16, 20 and 8, so group is 0x10508 and the bytes are 0x41 and 0x42.
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return bytes;
}

}  // namespace razuvod::engine::llm
