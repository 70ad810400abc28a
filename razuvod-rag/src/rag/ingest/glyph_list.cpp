/*
 * Turns a glyph name into UTF-8 text. glyph_name_text cuts the name into components and tries
 * three sources for each, in a fixed order: the glyph list, the "uni" form, then the "u" form.
 * What they give is a sequence of code points, which append_letters encodes onto the result,
 * spelling ligatures out. The parsed lists sit in a cache shared by all callers, guarded by a
 * mutex and keyed by path.
 */
#include "rag/ingest/glyph_list.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

using GlyphList = std::unordered_map<std::string, std::u32string>;

bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// std::from_chars takes either letter case and no "0x" prefix. Empty digits, a value over 32 bits
// or a leftover character such as the "G" of "004G" give none.
std::optional<char32_t> hex_value(std::string_view digits) {
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

bool is_scalar_value(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The scalar value that upper-case hexadecimal `digits` name, as glyph names write them.
std::optional<char32_t> upper_hex_scalar(std::string_view digits) {
    // hex_value would accept lower case, so the case is checked first: "00E9" passes and "00e9"
    // gives none. Empty digits pass this test and fail in hex_value.
    if (!std::ranges::all_of(digits, is_upper_hex)) {
        return std::nullopt;
    }
    const std::optional<char32_t> c = hex_value(digits);
    if (!c || !is_scalar_value(*c)) {
        return std::nullopt;
    }
    return c;
}

// A file that cannot be opened gives an empty list, not an error. For "A;0041" the key is "A" and
// the text U+0041; a value that is no scalar value is left out while the rest of its line still
// counts.
GlyphList read_list(const std::filesystem::path& path) {
    GlyphList list;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t semicolon = line.find(';');
        if (line.starts_with('#') || semicolon == std::string::npos) {
            continue;
        }
        std::u32string text;
        std::string_view values = std::string_view(line).substr(semicolon + 1);
        while (!values.empty()) {
            const std::size_t space = values.find(' ');
            const std::string_view digits = values.substr(0, space);
            if (const std::optional<char32_t> c = hex_value(digits); c && is_scalar_value(*c)) {
                text += *c;
            }
            // Without the npos case, npos + 1 would wrap to 0 and the last value would be read
            // forever.
            values =
                space == std::string_view::npos ? std::string_view() : values.substr(space + 1);
        }
        if (!text.empty()) {
            // emplace keeps the first line when a name comes twice.
            list.emplace(line.substr(0, semicolon), std::move(text));
        }
    }
    return list;
}

std::shared_ptr<const GlyphList> loaded_list(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<const GlyphList>> loaded;
    const std::lock_guard lock(mutex);
    // The lock is held while the file is read, so threads asking at the same time wait for one
    // read. A new path starts as a null pointer; an empty list is cached too and not read again.
    auto& list = loaded[path];
    if (list == nullptr) {
        list = std::make_shared<const GlyphList>(read_list(path));
    }
    return list;
}

// "uni" followed by one or more groups of four upper-case hexadecimal digits, none a surrogate.
std::optional<std::u32string> uni_name(std::string_view component) {
    // A bare "uni" has zero groups and would pass the remainder test, hence the size check.
    // "uni00410042" has 8 digits, read at 3 and 7, and gives "AB".
    if (!component.starts_with("uni") || component.size() == 3 || (component.size() - 3) % 4 != 0) {
        return std::nullopt;
    }
    std::u32string text;
    for (std::size_t at = 3; at < component.size(); at += 4) {
        const std::optional<char32_t> c = upper_hex_scalar(component.substr(at, 4));
        if (!c) {
            return std::nullopt;
        }
        text += *c;
    }
    return text;
}

// "u" followed by four to six upper-case hexadecimal digits naming a scalar value.
std::optional<std::u32string> u_name(std::string_view component) {
    if (!component.starts_with('u') || component.size() < 5 || component.size() > 7) {
        return std::nullopt;
    }
    const std::optional<char32_t> c = upper_hex_scalar(component.substr(1));
    if (!c) {
        return std::nullopt;
    }
    return std::u32string(1, *c);
}

// The letters of the Latin ligatures of the Alphabetic Presentation Forms, U+FB00 to U+FB06.
void append_letters(std::string& out, char32_t c) {
    static constexpr std::string_view LIGATURES[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    if (c >= 0xFB00 && c <= 0xFB06) {
        // U+FB03 has index 3, "ffi"; the last two code points both give "st".
        out += LIGATURES[c - 0xFB00];
    } else {
        utf8::append(out, c);
    }
}

}  // namespace

std::optional<std::string> glyph_name_text(std::string_view name,
                                           const std::filesystem::path& list_path) {
    const std::shared_ptr<const GlyphList> list = loaded_list(list_path);
    // A name that starts with a period, such as ".notdef", becomes empty here and ends as none.
    name = name.substr(0, name.find('.'));
    std::string text;
    while (!name.empty()) {
        const std::size_t underscore = name.find('_');
        const std::string_view component = name.substr(0, underscore);
        std::optional<std::u32string> characters;
        if (const auto listed = list->find(std::string(component)); listed != list->end()) {
            characters = listed->second;
        } else if (!(characters = uni_name(component))) {
            characters = u_name(component);
        }
        // An unknown component adds nothing but does not discard the text of the others.
        for (const char32_t c : characters.value_or(std::u32string())) {
            append_letters(text, c);
        }
        if (underscore == std::string_view::npos) {
            break;
        }
        name = name.substr(underscore + 1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace razuvod::rag
