/*
 * Turns an arbitrary input name into a file stem by decoding it to code points, dropping the
 * forbidden ones and encoding the rest up to the byte limit.
 */
#include "engine_setup/file_stem.hpp"

#include <algorithm>

#include "utf8/utf8.hpp"

namespace razuvod::app::setup {
namespace {

bool is_removed(char32_t c) {
    constexpr std::u32string_view RESERVED = U"/?<>\\:*|\"";
    return c <= 0x1F || (c >= 0x80 && c <= 0x9F) || RESERVED.contains(c);
}

}  // namespace

std::string safe_file_stem(std::string_view name) {
    std::u32string kept = utf8::decode(name, utf8::IllFormed::MaximalSubpart);
    std::erase_if(kept, is_removed);
    // This also holds for an empty string, so a name of which nothing is left ends here as well.
    if (std::ranges::all_of(kept, [](char32_t c) { return c == U'.'; })) {
        return {};
    }
    std::string stem;
    for (const char32_t c : kept) {
        std::string encoded;
        utf8::append(encoded, c);
        // Checked before appending: with 254 bytes used, a three-byte character is left out whole,
        // and the stem ends there even if a shorter character follows.
        if (stem.size() + encoded.size() > MAX_FILE_STEM_BYTES) {
            break;
        }
        stem += encoded;
    }
    return stem;
}

}  // namespace razuvod::app::setup
