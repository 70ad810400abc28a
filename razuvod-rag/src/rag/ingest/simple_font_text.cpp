#include "rag/ingest/simple_font_text.hpp"

#include "rag/ingest/glyph_list.hpp"
#include "rag/ingest/pdf_base_encodings.hpp"
#include "rag/ingest/pdf_string_decoding.hpp"

namespace razuvod::rag {

std::shared_ptr<const SimpleFontText> simple_font_text(const SimpleFontEncoding& encoding) {
    if (!encoding.dictionary && encoding.base.has_value() &&
        encoding_of_description(*encoding.base).has_value()) {
        return nullptr;
    }
    std::array<std::string, 256> names;
    const GlyphNames* base =
        encoding.base.has_value() ? base_encoding_names(*encoding.base) : nullptr;
    if (base != nullptr) {
        for (std::size_t code = 0; code < names.size(); ++code) {
            names[code] = (*base)[code];
        }
    } else if (encoding.builtin.has_value()) {
        names = *encoding.builtin;
    } else if (encoding.dictionary) {
        const GlyphNames& standard = *base_encoding_names("StandardEncoding");
        for (std::size_t code = 0; code < names.size(); ++code) {
            names[code] = standard[code];
        }
    } else {
        return nullptr;
    }
    for (const auto& [code, name] : encoding.differences) {
        names[code] = name;
    }
    auto text = std::make_shared<SimpleFontText>();
    for (std::size_t code = 0; code < names.size(); ++code) {
        std::optional<std::string> named;
        if (!names[code].empty()) {
            named = glyph_name_text(names[code]);
        }
        // Type 3 fonts name their glyphs freely ("a65", "g7"): a code whose name the list does
        // not know keeps its byte where that is printable ASCII, as the best-effort guess would
        // read it; any other is left out.
        if (named.has_value()) {
            (*text)[code] = *std::move(named);
        } else if (code >= 0x20 && code < 0x7F) {
            (*text)[code] = std::string(1, static_cast<char>(code));
        }
    }
    return text;
}

}  // namespace razuvod::rag
