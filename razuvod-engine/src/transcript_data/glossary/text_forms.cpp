/*
 * Produces the glossary's text forms by passing text to ICU and converting the result back to
 * standard strings. Normalising runs on UTF-8 and then tidies the white space by walking the
 * decoded characters. Lower-casing runs on UTF-32 and uses the root locale, so the result does not
 * depend on the language of the machine. ICU failures are absorbed here and do not reach the
 * caller as errors.
 */
#include "transcript_data/glossary/text_forms.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "transcript_data/data/characters.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

// NFKC of UTF-8 text; ill-formed sequences become U+FFFD.
std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    if (U_FAILURE(status)) {
        // The normalisation data ships with ICU itself; without it the text stays as it is.
        source.toUTF8String(out);
        return out;
    }
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    (U_SUCCESS(status) ? normalized : source).toUTF8String(out);
    return out;
}

// The bounds are byte offsets into `text`, not character positions.
void append_utf8(std::string& out, std::string_view text, std::size_t begin, std::size_t end) {
    out.append(text.substr(begin, end - begin));
}

std::u32string lower_case(std::u32string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    unicode.toLower(icu::Locale::getRoot());
    // Sized from the lowered text, since lower-casing can change the number of characters. The
    // buffer leaves no room for a terminator; ICU reports that as a warning, which U_SUCCESS
    // accepts.
    std::u32string out(static_cast<std::size_t>(unicode.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unicode.toUTF32(reinterpret_cast<UChar32*>(out.data()),
                                           static_cast<int32_t>(out.size()), status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

}  // namespace

std::string generate_normalized(std::string_view surface) {
    // Normalising must come before the white space is collapsed, because NFKC can itself produce
    // plain spaces, for instance from the ideographic space.
    const std::string normalized = nfkc(surface);
    const DecodedText decoded = decode_utf8(normalized);
    std::string out;
    // Enough for the whole result: each space written stands for at least one white space
    // character of the input.
    out.reserve(normalized.size());
    // Copies each run of non-space characters, with one space before every run but the first.
    std::size_t i = 0;
    const std::size_t n = decoded.chars.size();
    while (i < n) {
        while (i < n && utf8::is_white_space(decoded.chars[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < n && !utf8::is_white_space(decoded.chars[i])) {
            ++i;
        }
        // White space at the end of the text leads to an empty run, which must not add a space. "
        // a  b " gives "a b".
        if (i > start) {
            if (!out.empty()) {
                out.push_back(' ');
            }
            append_utf8(out, normalized, decoded.offsets[start], decoded.offsets[i]);
        }
    }
    return out;
}

std::u32string to_lower_text(std::u32string_view text) {
    return lower_case(text);
}

std::u32string to_lower_char(char32_t c) {
    // ASCII is mapped directly, without the cost of an ICU call for each character.
    if (c < 0x80) {
        return std::u32string(1, (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c);
    }
    return lower_case(std::u32string_view(&c, 1));
}

}  // namespace razuvod::engine
