// One PDF string decoded without a font, under a declared encoding (the first byte picks one of
// the descriptions below) and by the best-effort guess. Every result is UTF-8 without U+0000,
// and a decoded string holds no control character but tab, line feed and carriage return.
#include <array>
#include <string>

#include "fuzz_support.hpp"
#include "rag/ingest/pdf_string_decoding.hpp"
#include "utf8/utf8.hpp"

namespace {

constexpr std::array<const char*, 8> DESCRIPTIONS{
    "90ms-RKSJ-H",   "WinAnsiEncoding", "Identity-H", "EUC-H",
    "UniJIS-UCS2-H", "GBK-EUC-H",       "KSC-EUC-H",  "ISO-8859-15 Differences [ 1 /a ]",
};

void check(const std::string& text) {
    if (!razuvod::utf8::is_valid(text) || text.find('\0') != std::string::npos) {
        razuvod::fuzz::fail("decoded PDF string is not UTF-8 without NUL");
    }
}

void check_decoded(const std::string& text) {
    check(text);
    if (razuvod::rag::strip_controls(text) != text) {
        razuvod::fuzz::fail("decoded PDF string holds a control character");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes = razuvod::fuzz::as_text(data + 1, size - 1);
    razuvod::rag::FontInfo font;
    font.encoding = DESCRIPTIONS[data[0] % DESCRIPTIONS.size()];
    check_decoded(razuvod::rag::decode_text(bytes, &font));
    check_decoded(razuvod::rag::decode_text(bytes, nullptr));
    check(razuvod::rag::decode_bytes_best_effort(bytes));
    return 0;
}
