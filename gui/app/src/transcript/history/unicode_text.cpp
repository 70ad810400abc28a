#include "transcript/history/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace razuvod::app::transcript {

std::string to_lower_unicode(std::string_view text) {
    std::string lowered;
    to_lower_unicode(text, lowered);
    return lowered;
}

void to_lower_unicode(std::string_view text, std::string& lowered) {
    lowered.assign(text);
    // ASCII text lower-cases to A-Z mapped to a-z, which is all the full case mapping does to
    // it, without ICU's conversion through UTF-16.
    const bool ascii = std::ranges::all_of(text, [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    lowered.clear();
    unicode.toUTF8String(lowered);
}

}  // namespace razuvod::app::transcript
