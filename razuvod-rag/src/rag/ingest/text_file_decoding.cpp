#include "rag/ingest/text_file_decoding.hpp"

#include <algorithm>
#include <optional>

#include "rag/ingest/bounded_file_read.hpp"
#include "rag/ingest/charset_detection.hpp"
#include "rag/ingest/script_evidence.hpp"
#include "rag/ingest/text_decode_error.hpp"
#include "rag/ingest/whatwg_encoding.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

// Seven-bit ISO-2022-JP is valid UTF-8 as well; its designations of the kanji set (ESC $ @,
// ESC $ B) do not occur in UTF-8 text.
bool designates_kanji(std::string_view bytes) {
    return bytes.find("\x1B$B") != std::string_view::npos ||
           bytes.find("\x1B$@") != std::string_view::npos;
}

// Where the NUL bytes of two-byte units stand. ASCII in UTF-16 puts a NUL in every other byte,
// which the text of no legacy encoding holds; a tenth of stray NULs on the other side is binary
// data, not UTF-16 text.
struct NulPattern {
    bool one_side = false;
    bool little_endian = false;
    std::size_t units_with_nul = 0;
};

NulPattern nul_pattern(std::string_view bytes) {
    // Most text holds no NUL at all, which one fast search tells.
    if (bytes.find('\0') == std::string_view::npos) {
        return {};
    }
    std::size_t first = 0;
    std::size_t second = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        first += bytes[i] == '\0' ? 1 : 0;
        second += bytes[i + 1] == '\0' ? 1 : 0;
    }
    const std::size_t majority = std::max(first, second);
    const std::size_t minority = std::min(first, second);
    return {majority > 0 && minority * 10 <= majority, second > first, majority};
}

// Whether at least half the characters of the UTF-8 text are C0 controls other than white space:
// how UTF-16 of ASCII and of the scripts below U+2000 (Latin, Greek, Cyrillic, Hebrew, Arabic,
// Thai...) reads as UTF-8 or a single-byte encoding, each of its units holding a NUL or a byte
// below 20h. Escape sequences and stray controls leave text far below that.
bool mostly_c0_controls(std::string_view text) {
    std::size_t characters = 0;
    std::size_t controls = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        characters += (byte & 0xC0) != 0x80 ? 1 : 0;
        controls += byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' ? 1 : 0;
    }
    return characters > 0 && controls * 2 >= characters;
}

// The bytes as UTF-16 without a byte-order mark. With NULs on one side, in the byte order they
// stand for, when that decodes into text rather than binary data. Without, in the byte order
// whose text is no binary data and keeps to its scripts (a legacy text or the wrong order
// scatters its characters over them), the more so of the two where both do.
std::optional<DecodedText> as_unmarked_utf16(std::string_view bytes, const NulPattern& nuls) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::optional<DecodedText> chosen;
    std::size_t chosen_coherence = 0;
    for (const bool little_endian : {true, false}) {
        if (nuls.one_side && little_endian != nuls.little_endian) {
            continue;
        }
        const WhatwgEncoding encoding =
            *encoding_for_label(little_endian ? "utf-16le" : "utf-16be");
        std::optional<std::string> text = decode_strict(bytes, encoding);
        if (!text.has_value() || looks_binary(*text) ||
            (!nuls.one_side && !keeps_to_its_scripts(*text))) {
            continue;
        }
        const std::size_t coherence = nuls.one_side ? 0 : coherent_script_characters(*text);
        if (!chosen.has_value() || coherence > chosen_coherence) {
            chosen = DecodedText{*std::move(text), std::string(encoding.name)};
            chosen_coherence = coherence;
        }
    }
    return chosen;
}

}  // namespace

Result<DecodedText> read_text_file_with_encoding(const std::filesystem::path& path) {
    const std::string bytes = RZ_TRY(read_file_within(path, TEXT_FILE_LIMIT_BYTES));
    return decode_text_bytes_with_encoding(bytes);
}

Result<DecodedText> decode_text_bytes_with_encoding(std::string_view bytes) {
    constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
    if (bytes.starts_with(UTF8_MARK) && utf8::is_valid(bytes.substr(UTF8_MARK.size()))) {
        return DecodedText{std::string(bytes.substr(UTF8_MARK.size())), "utf-8-bom"};
    }
    const NulPattern nuls = nul_pattern(bytes);
    if (utf8::is_valid(bytes)) {
        if (designates_kanji(bytes)) {
            const WhatwgEncoding iso_2022_jp = *encoding_for_label("iso-2022-jp");
            if (std::optional<std::string> text = decode_strict(bytes, iso_2022_jp)) {
                return DecodedText{*std::move(text), std::string(iso_2022_jp.name)};
            }
        }
        // A stray NUL makes no UTF-8 text UTF-16: NULs fill a quarter of the units, or the
        // controls half the characters.
        if ((nuls.one_side && nuls.units_with_nul * 8 >= bytes.size()) ||
            mostly_c0_controls(bytes)) {
            if (std::optional<DecodedText> utf16 = as_unmarked_utf16(bytes, nuls)) {
                return *std::move(utf16);
            }
        }
        return DecodedText{std::string(bytes), "utf-8"};
    }
    if (bytes.starts_with("\xFF\xFE")) {
        std::optional<std::string> text =
            decode_strict(bytes.substr(2), *encoding_for_label("utf-16le"));
        if (!text.has_value()) {
            return fail(TextDecodeError::utf16le_bom());
        }
        return DecodedText{*std::move(text), "utf-16le-bom"};
    }
    if (bytes.starts_with("\xFE\xFF")) {
        std::optional<std::string> text =
            decode_strict(bytes.substr(2), *encoding_for_label("utf-16be"));
        if (!text.has_value()) {
            return fail(TextDecodeError::utf16be_bom());
        }
        return DecodedText{*std::move(text), "utf-16be-bom"};
    }
    if (nuls.one_side) {
        if (std::optional<DecodedText> utf16 = as_unmarked_utf16(bytes, nuls)) {
            return *std::move(utf16);
        }
    }
    DetectedEncoding detected = detect_legacy_encoding(bytes);
    if (!nuls.one_side && (!detected.text.has_value() || mostly_c0_controls(*detected.text))) {
        if (std::optional<DecodedText> utf16 = as_unmarked_utf16(bytes, nuls)) {
            return *std::move(utf16);
        }
    }
    std::string name(detected.encoding.name);
    if (!detected.text.has_value()) {
        return fail(TextDecodeError::detected_encoding(std::move(name)));
    }
    return DecodedText{*std::move(detected.text), std::move(name)};
}

bool looks_binary(std::string_view text) {
    std::size_t characters = 0;
    std::size_t controls = 0;
    for (std::size_t pos = 0; pos < text.size(); ++characters) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        const char32_t v = c.value;
        const bool white = v == '\t' || v == '\n' || v == '\v' || v == '\f' || v == '\r';
        if (!c.well_formed || v == utf8::REPLACEMENT_CHARACTER || (v < 0x20 && !white) ||
            (v >= 0x7F && v < 0xA0 && v != 0x85)) {
            ++controls;
        }
        pos += c.length;
    }
    return static_cast<double>(controls) > BINARY_CONTROL_SHARE * static_cast<double>(characters);
}

std::string without_nul(std::string text) {
    std::erase(text, '\0');
    return text;
}

}  // namespace razuvod::rag
