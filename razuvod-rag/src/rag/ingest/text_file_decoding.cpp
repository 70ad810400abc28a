#include "rag/ingest/text_file_decoding.hpp"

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

// UTF-16 without a byte-order mark whose text is ASCII is valid UTF-8 too, every other byte a
// NUL. Such bytes are read as the UTF-16 the detector names, when they decode under it.
std::optional<DecodedText> as_unmarked_utf16(std::string_view bytes) {
    if (bytes.find('\0') == std::string_view::npos) {
        return std::nullopt;
    }
    DetectedEncoding detected = detect_legacy_encoding(bytes);
    if (!detected.text.has_value() || !detected.encoding.name.starts_with("UTF-16")) {
        return std::nullopt;
    }
    return DecodedText{*std::move(detected.text), std::string(detected.encoding.name)};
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
        if (std::optional<DecodedText> utf16 = as_unmarked_utf16(bytes)) {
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
