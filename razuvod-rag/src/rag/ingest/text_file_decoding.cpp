#include "rag/ingest/text_file_decoding.hpp"

#include <algorithm>
#include <optional>

#include "rag/ingest/bounded_file_read.hpp"
#include "rag/ingest/charset_detection.hpp"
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

// UTF-16 without a byte-order mark: its ASCII characters (spaces, line breaks) put a NUL in
// every other byte, which the text of no legacy encoding holds, and such bytes may be valid
// UTF-8 as well. They are read as UTF-16 in the byte order the NULs stand for, when they decode
// under it into text rather than binary data. Valid UTF-8 is UTF-16 only when NULs fill at least
// a quarter of its two-byte units on one side: a stray NUL makes no UTF-8 text UTF-16.
std::optional<DecodedText> as_unmarked_utf16(std::string_view bytes, bool valid_utf8) {
    // Most text holds no NUL at all, which one fast search tells.
    if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.find('\0') == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t zeros_at_even = 0;
    std::size_t zeros_at_odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            ++(i % 2 == 0 ? zeros_at_even : zeros_at_odd);
        }
    }
    const std::size_t majority = std::max(zeros_at_even, zeros_at_odd);
    const std::size_t minority = std::min(zeros_at_even, zeros_at_odd);
    // A tenth of stray NULs on the other side is binary data, not UTF-16 text.
    if (majority == 0 || minority * 10 > majority) {
        return std::nullopt;
    }
    if (valid_utf8 && majority * 4 < bytes.size() / 2) {
        return std::nullopt;
    }
    const WhatwgEncoding encoding =
        *encoding_for_label(zeros_at_odd > zeros_at_even ? "utf-16le" : "utf-16be");
    std::optional<std::string> text = decode_strict(bytes, encoding);
    if (!text.has_value() || looks_binary(*text)) {
        return std::nullopt;
    }
    return DecodedText{*std::move(text), std::string(encoding.name)};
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
    if (utf8::is_valid(bytes)) {
        if (std::optional<DecodedText> utf16 = as_unmarked_utf16(bytes, true)) {
            return *std::move(utf16);
        }
        if (designates_kanji(bytes)) {
            const WhatwgEncoding iso_2022_jp = *encoding_for_label("iso-2022-jp");
            if (std::optional<std::string> text = decode_strict(bytes, iso_2022_jp)) {
                return DecodedText{*std::move(text), std::string(iso_2022_jp.name)};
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
    if (std::optional<DecodedText> utf16 = as_unmarked_utf16(bytes, false)) {
        return *std::move(utf16);
    }
    DetectedEncoding detected = detect_legacy_encoding(bytes);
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
