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

}  // namespace razuvod::rag
