/*
 * Turns an Adobe character collection and a CMap name into a map from character codes to UTF-8
 * text, by joining two data files. The CMap gives each code a CID, and the collection's table,
 * indexed by CID, gives the character. An identity CMap skips the first file, since the code is
 * the CID. The public function validates the names, then looks in a process-wide cache under a
 * mutex and builds the map on a miss. A null result means that the names were refused or the data
 * yielded nothing to read.
 */
#include "rag/ingest/cid_collection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

// The ordering becomes part of a folder name, so it must match one of these exactly before a path
// is built from it.
constexpr std::array<std::string_view, 4> ORDERINGS{"Japan1", "GB1", "CNS1", "Korea1"};
// A CMap may build on another through usecmap; the chains of the published ones are short.
constexpr int USECMAP_DEPTH = 4;
// The maps kept for the process: a few fonts' worth, since a file may name every CMap there is.
constexpr std::size_t KEPT_MAPS = 16;

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

// One line per CID, each the hexadecimal code point of its character; 0 for none.
std::vector<char32_t> read_cid_table(const std::filesystem::path& path) {
    std::vector<char32_t> table;
    const std::optional<std::string> content = read_whole(path);
    if (!content) {
        return table;
    }
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        std::uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(line.data(), line.data() + line.size(), value, 16);
        // A line that doesn't parse, or lies above the Unicode range, still pushes a 0. Skipping
        // it would shift the later entries, because the position in the table is the CID.
        table.push_back(error == std::errc() && value <= 0x10FFFF ? value : 0);
    }
    return table;
}

// The byte length is returned beside the value because leading zeros vanish in the number: <0041>
// gives 0x41 with 2 bytes, <41> gives 0x41 with 1. An odd digit count, stray characters or a value
// over 32 bits gives none and leaves `bytes` untouched.
std::optional<std::uint32_t> hex_code(std::string_view token, std::size_t& bytes) {
    if (token.size() < 3 || token.front() != '<' || token.back() != '>') {
        return std::nullopt;
    }
    const std::string_view digits = token.substr(1, token.size() - 2);
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.size() % 2 != 0) {
        return std::nullopt;
    }
    bytes = digits.size() / 2;
    return value;
}

std::optional<std::uint32_t> decimal(std::string_view token) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    return error == std::errc() && end == token.data() + token.size()
               ? std::optional<std::uint32_t>(value)
               : std::nullopt;
}

// Code to CID of a predefined CMap file (its cidrange and cidchar sections, and the CMap it
// uses), for codes of one or two bytes.
void read_cmap(const std::filesystem::path& folder, std::string_view name, int depth,
               std::map<std::uint16_t, std::uint32_t>& cids) {
    const std::optional<std::string> content = read_whole(folder / std::string(name));
    if (!content || depth > USECMAP_DEPTH) {
        return;
    }
    std::istringstream stream(*content);
    std::vector<std::string> tokens;
    for (std::string token; stream >> token;) {
        tokens.push_back(std::move(token));
    }
    enum class Section { None, Range, Char } section = Section::None;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        // The operator follows its operand, as in "/H usecmap", so the name is the token before.
        // The used CMap is read at this point, which lets entries further down in this file
        // overwrite the ones it brings in.
        if (token == "usecmap" && i > 0 && tokens[i - 1].starts_with('/')) {
            read_cmap(folder, std::string_view(tokens[i - 1]).substr(1), depth + 1, cids);
        } else if (token == "begincidrange") {
            section = Section::Range;
        } else if (token == "begincidchar") {
            section = Section::Char;
        } else if (token == "endcidrange" || token == "endcidchar") {
            section = Section::None;
        } else if (section == Section::Range && i + 2 < tokens.size()) {
            std::size_t low_bytes = 0;
            std::size_t high_bytes = 0;
            const auto low = hex_code(token, low_bytes);
            const auto high = hex_code(tokens[i + 1], high_bytes);
            const auto cid = decimal(tokens[i + 2]);
            // Two bytes at most keeps both ends within 0xFFFF, so the casts to 16 bits lose
            // nothing and the loop ends.
            if (low && high && cid && low_bytes <= 2 && high_bytes == low_bytes && *low <= *high) {
                // CIDs run in step with codes: <20> <22> 100 maps 0x20 to 100, 0x21 to 101 and
                // 0x22 to 102.
                for (std::uint32_t code = *low; code <= *high; ++code) {
                    cids[static_cast<std::uint16_t>(code)] = *cid + (code - *low);
                }
                // The loop's own increment consumes the third token. A triple that fails the test
                // advances by one token only, so reading can fall back into step.
                i += 2;
            }
        } else if (section == Section::Char && i + 1 < tokens.size()) {
            std::size_t bytes = 0;
            const auto code = hex_code(token, bytes);
            const auto cid = decimal(tokens[i + 1]);
            if (code && cid && bytes <= 2) {
                cids[static_cast<std::uint16_t>(*code)] = *cid;
                i += 1;
            }
        }
    }
}

std::shared_ptr<const CodeMap> build(std::string_view ordering, std::string_view cmap_name,
                                     const std::filesystem::path& data_dir) {
    const std::string collection = "Adobe-" + std::string(ordering);
    const std::vector<char32_t> table = read_cid_table(data_dir / "cidToUnicode" / collection);
    if (table.empty()) {
        return nullptr;
    }
    CodeMap map;
    const auto add = [&](std::uint16_t code, std::uint32_t cid) {
        // A CID past the table's end, or one with no character, leaves its code absent from the
        // map rather than mapped to empty text.
        if (cid < table.size() && table[cid] != 0) {
            std::string text;
            utf8::append(text, table[cid]);
            map[code] = std::move(text);
        }
    };
    if (cmap_name == "Identity-H" || cmap_name == "Identity-V") {
        for (std::uint32_t cid = 0; cid < table.size() && cid <= 0xFFFF; ++cid) {
            add(static_cast<std::uint16_t>(cid), cid);
        }
    } else {
        std::map<std::uint16_t, std::uint32_t> cids;
        read_cmap(data_dir / "cMap" / collection, cmap_name, 0, cids);
        // Also reached when the CMap file can't be opened, since read_cmap reports failure only by
        // adding nothing.
        if (cids.empty()) {
            return nullptr;
        }
        for (const auto& [code, cid] : cids) {
            add(code, cid);
        }
    }
    return std::make_shared<const CodeMap>(std::move(map));
}

// A CMap name is a file name in the collection's folder: no path of its own.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

std::shared_ptr<const CodeMap> registered_collection_text(std::string_view ordering,
                                                          std::string_view cmap_name,
                                                          const std::filesystem::path& data_dir) {
    if (std::find(ORDERINGS.begin(), ORDERINGS.end(), ordering) == ORDERINGS.end() ||
        !is_plain_file_name(cmap_name)) {
        return nullptr;
    }
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CodeMap>> built;
    const std::string key =
        data_dir.native() + '\n' + std::string(ordering) + '\n' + std::string(cmap_name);
    // Held through the build as well, so two threads asking for the same map don't both read the
    // files; requests for other maps wait meanwhile.
    const std::lock_guard lock(mutex);
    if (const auto known = built.find(key); known != built.end()) {
        return known->second;
    }
    std::shared_ptr<const CodeMap> map = build(ordering, cmap_name, data_dir);
    // Emptying the cache drops only its own references: a map already handed out lives on through
    // the caller's shared pointer.
    if (built.size() == KEPT_MAPS) {
        built.clear();
    }
    // A null result is kept too, so a failed name isn't read from disk again until the cache is
    // emptied.
    built.emplace(key, map);
    return map;
}

}  // namespace razuvod::rag
