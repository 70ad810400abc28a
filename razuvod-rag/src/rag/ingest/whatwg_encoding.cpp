/*
 * Turns an encoding label into a converter name and decodes bytes to UTF-8 without partial
 * results: one bad sequence fails the whole input. encoding_for_label normalizes the label and
 * searches the sorted LABELS table. decode_strict settles empty input, the replacement encoding,
 * x-user-defined and UTF-8 by itself and sends the rest to convert_strictly, with the byte shape
 * of EUC-JP checked first. decode_strict_with_bom lets a byte-order mark override the given
 * encoding. Calls share no mutable state, as each conversion opens and closes its own ICU
 * converter.
 */
#include "rag/ingest/whatwg_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

// The label is held in lower case, the form encoding_for_label brings its key to; an upper-case
// letter here would make the row impossible to find.
struct LabelRow {
    std::string_view label;
    WhatwgEncoding encoding;
};

// Each constant pairs the standard's name with the name handed to ICU, and the two differ where
// ICU has the matching table under another name. Both views point to string literals, so a copy of
// a constant stays valid for the whole run of the program.
constexpr WhatwgEncoding UTF_8{"UTF-8", "UTF-8"};
constexpr WhatwgEncoding UTF_16LE{"UTF-16LE", "UTF-16LE"};
constexpr WhatwgEncoding UTF_16BE{"UTF-16BE", "UTF-16BE"};
constexpr WhatwgEncoding IBM866{"IBM866", "ibm-866_P100-1995"};
constexpr WhatwgEncoding ISO_8859_2{"ISO-8859-2", "ISO-8859-2"};
constexpr WhatwgEncoding ISO_8859_3{"ISO-8859-3", "ISO-8859-3"};
constexpr WhatwgEncoding ISO_8859_4{"ISO-8859-4", "ISO-8859-4"};
constexpr WhatwgEncoding ISO_8859_5{"ISO-8859-5", "ISO-8859-5"};
constexpr WhatwgEncoding ISO_8859_6{"ISO-8859-6", "ISO-8859-6"};
constexpr WhatwgEncoding ISO_8859_7{"ISO-8859-7", "ISO-8859-7"};
constexpr WhatwgEncoding ISO_8859_8{"ISO-8859-8", "ISO-8859-8"};
// The logical-order variant has the same index as the visual one.
constexpr WhatwgEncoding ISO_8859_8_I{"ISO-8859-8-I", "ISO-8859-8"};
constexpr WhatwgEncoding ISO_8859_10{"ISO-8859-10", "ISO-8859-10"};
constexpr WhatwgEncoding ISO_8859_13{"ISO-8859-13", "ISO-8859-13"};
constexpr WhatwgEncoding ISO_8859_14{"ISO-8859-14", "ISO-8859-14"};
constexpr WhatwgEncoding ISO_8859_15{"ISO-8859-15", "ISO-8859-15"};
// Debian's ICU data holds no converter for it: every non-empty input fails to decode.
constexpr WhatwgEncoding ISO_8859_16{"ISO-8859-16", "iso-8859_16-2001"};
constexpr WhatwgEncoding KOI8_R{"KOI8-R", "KOI8-R"};
constexpr WhatwgEncoding KOI8_U{"KOI8-U", "KOI8-U"};
constexpr WhatwgEncoding MACINTOSH{"macintosh", "macintosh"};
constexpr WhatwgEncoding WINDOWS_874{"windows-874", "windows-874"};
constexpr WhatwgEncoding WINDOWS_1250{"windows-1250", "windows-1250"};
constexpr WhatwgEncoding WINDOWS_1251{"windows-1251", "windows-1251"};
constexpr WhatwgEncoding WINDOWS_1252{"windows-1252", "windows-1252"};
constexpr WhatwgEncoding WINDOWS_1253{"windows-1253", "windows-1253"};
constexpr WhatwgEncoding WINDOWS_1254{"windows-1254", "windows-1254"};
constexpr WhatwgEncoding WINDOWS_1255{"windows-1255", "windows-1255"};
constexpr WhatwgEncoding WINDOWS_1256{"windows-1256", "windows-1256"};
constexpr WhatwgEncoding WINDOWS_1257{"windows-1257", "windows-1257"};
constexpr WhatwgEncoding WINDOWS_1258{"windows-1258", "windows-1258"};
constexpr WhatwgEncoding X_MAC_CYRILLIC{"x-mac-cyrillic", "x-mac-cyrillic"};
// The standard decodes GBK with the gb18030 decoder.
constexpr WhatwgEncoding GBK{"GBK", "gb18030"};
constexpr WhatwgEncoding GB18030{"gb18030", "gb18030"};
// The standard's Big5 index is Big5 with the HKSCS extensions.
constexpr WhatwgEncoding BIG5{"Big5", "Big5-HKSCS"};
constexpr WhatwgEncoding EUC_JP{"EUC-JP", "EUC-JP"};
constexpr WhatwgEncoding ISO_2022_JP{"ISO-2022-JP", "ISO-2022-JP"};
// The standard's Shift_JIS index is the Windows code page 932 one.
constexpr WhatwgEncoding SHIFT_JIS{"Shift_JIS", "windows-31j"};
// The standard's EUC-KR index is the Windows code page 949 one (Unified Hangul Code).
constexpr WhatwgEncoding EUC_KR{"EUC-KR", "windows-949"};
// Labels such as "iso-2022-kr" and "hz-gb-2312" lead here: they are known labels, so the lookup
// succeeds, and it is the decoding that fails.
constexpr WhatwgEncoding REPLACEMENT{"replacement", ""};
// Stands in the converter field as a marker, which decode_strict recognizes before ICU is asked to
// open anything.
constexpr std::string_view USER_DEFINED_NAME = "x-user-defined";
constexpr WhatwgEncoding X_USER_DEFINED{USER_DEFINED_NAME, USER_DEFINED_NAME};

// The standard's label table, sorted by label for the lookup.
constexpr auto LABELS = std::to_array<LabelRow>({
    {"866", IBM866},
    {"ansi_x3.4-1968", WINDOWS_1252},
    {"arabic", ISO_8859_6},
    {"ascii", WINDOWS_1252},
    {"asmo-708", ISO_8859_6},
    {"big5", BIG5},
    {"big5-hkscs", BIG5},
    {"chinese", GBK},
    {"cn-big5", BIG5},
    {"cp1250", WINDOWS_1250},
    {"cp1251", WINDOWS_1251},
    {"cp1252", WINDOWS_1252},
    {"cp1253", WINDOWS_1253},
    {"cp1254", WINDOWS_1254},
    {"cp1255", WINDOWS_1255},
    {"cp1256", WINDOWS_1256},
    {"cp1257", WINDOWS_1257},
    {"cp1258", WINDOWS_1258},
    {"cp819", WINDOWS_1252},
    {"cp866", IBM866},
    {"csbig5", BIG5},
    {"cseuckr", EUC_KR},
    {"cseucpkdfmtjapanese", EUC_JP},
    {"csgb2312", GBK},
    {"csibm866", IBM866},
    {"csiso2022jp", ISO_2022_JP},
    {"csiso2022kr", REPLACEMENT},
    {"csiso58gb231280", GBK},
    {"csiso88596e", ISO_8859_6},
    {"csiso88596i", ISO_8859_6},
    {"csiso88598e", ISO_8859_8},
    {"csiso88598i", ISO_8859_8_I},
    {"csisolatin1", WINDOWS_1252},
    {"csisolatin2", ISO_8859_2},
    {"csisolatin3", ISO_8859_3},
    {"csisolatin4", ISO_8859_4},
    {"csisolatin5", WINDOWS_1254},
    {"csisolatin6", ISO_8859_10},
    {"csisolatin9", ISO_8859_15},
    {"csisolatinarabic", ISO_8859_6},
    {"csisolatincyrillic", ISO_8859_5},
    {"csisolatingreek", ISO_8859_7},
    {"csisolatinhebrew", ISO_8859_8},
    {"cskoi8r", KOI8_R},
    {"csksc56011987", EUC_KR},
    {"csmacintosh", MACINTOSH},
    {"csshiftjis", SHIFT_JIS},
    {"csunicode", UTF_16LE},
    {"cyrillic", ISO_8859_5},
    {"dos-874", WINDOWS_874},
    {"ecma-114", ISO_8859_6},
    {"ecma-118", ISO_8859_7},
    {"elot_928", ISO_8859_7},
    {"euc-jp", EUC_JP},
    {"euc-kr", EUC_KR},
    {"gb18030", GB18030},
    {"gb2312", GBK},
    {"gb_2312", GBK},
    {"gb_2312-80", GBK},
    {"gbk", GBK},
    {"greek", ISO_8859_7},
    {"greek8", ISO_8859_7},
    {"hebrew", ISO_8859_8},
    {"hz-gb-2312", REPLACEMENT},
    {"ibm819", WINDOWS_1252},
    {"ibm866", IBM866},
    {"iso-10646-ucs-2", UTF_16LE},
    {"iso-2022-cn", REPLACEMENT},
    {"iso-2022-cn-ext", REPLACEMENT},
    {"iso-2022-jp", ISO_2022_JP},
    {"iso-2022-kr", REPLACEMENT},
    {"iso-8859-1", WINDOWS_1252},
    {"iso-8859-10", ISO_8859_10},
    {"iso-8859-11", WINDOWS_874},
    {"iso-8859-13", ISO_8859_13},
    {"iso-8859-14", ISO_8859_14},
    {"iso-8859-15", ISO_8859_15},
    {"iso-8859-16", ISO_8859_16},
    {"iso-8859-2", ISO_8859_2},
    {"iso-8859-3", ISO_8859_3},
    {"iso-8859-4", ISO_8859_4},
    {"iso-8859-5", ISO_8859_5},
    {"iso-8859-6", ISO_8859_6},
    {"iso-8859-6-e", ISO_8859_6},
    {"iso-8859-6-i", ISO_8859_6},
    {"iso-8859-7", ISO_8859_7},
    {"iso-8859-8", ISO_8859_8},
    {"iso-8859-8-e", ISO_8859_8},
    {"iso-8859-8-i", ISO_8859_8_I},
    {"iso-8859-9", WINDOWS_1254},
    {"iso-ir-100", WINDOWS_1252},
    {"iso-ir-101", ISO_8859_2},
    {"iso-ir-109", ISO_8859_3},
    {"iso-ir-110", ISO_8859_4},
    {"iso-ir-126", ISO_8859_7},
    {"iso-ir-127", ISO_8859_6},
    {"iso-ir-138", ISO_8859_8},
    {"iso-ir-144", ISO_8859_5},
    {"iso-ir-148", WINDOWS_1254},
    {"iso-ir-149", EUC_KR},
    {"iso-ir-157", ISO_8859_10},
    {"iso-ir-58", GBK},
    {"iso8859-1", WINDOWS_1252},
    {"iso8859-10", ISO_8859_10},
    {"iso8859-11", WINDOWS_874},
    {"iso8859-13", ISO_8859_13},
    {"iso8859-14", ISO_8859_14},
    {"iso8859-15", ISO_8859_15},
    {"iso8859-2", ISO_8859_2},
    {"iso8859-3", ISO_8859_3},
    {"iso8859-4", ISO_8859_4},
    {"iso8859-5", ISO_8859_5},
    {"iso8859-6", ISO_8859_6},
    {"iso8859-7", ISO_8859_7},
    {"iso8859-8", ISO_8859_8},
    {"iso8859-9", WINDOWS_1254},
    {"iso88591", WINDOWS_1252},
    {"iso885910", ISO_8859_10},
    {"iso885911", WINDOWS_874},
    {"iso885913", ISO_8859_13},
    {"iso885914", ISO_8859_14},
    {"iso885915", ISO_8859_15},
    {"iso88592", ISO_8859_2},
    {"iso88593", ISO_8859_3},
    {"iso88594", ISO_8859_4},
    {"iso88595", ISO_8859_5},
    {"iso88596", ISO_8859_6},
    {"iso88597", ISO_8859_7},
    {"iso88598", ISO_8859_8},
    {"iso88599", WINDOWS_1254},
    {"iso_8859-1", WINDOWS_1252},
    {"iso_8859-15", ISO_8859_15},
    {"iso_8859-1:1987", WINDOWS_1252},
    {"iso_8859-2", ISO_8859_2},
    {"iso_8859-2:1987", ISO_8859_2},
    {"iso_8859-3", ISO_8859_3},
    {"iso_8859-3:1988", ISO_8859_3},
    {"iso_8859-4", ISO_8859_4},
    {"iso_8859-4:1988", ISO_8859_4},
    {"iso_8859-5", ISO_8859_5},
    {"iso_8859-5:1988", ISO_8859_5},
    {"iso_8859-6", ISO_8859_6},
    {"iso_8859-6:1987", ISO_8859_6},
    {"iso_8859-7", ISO_8859_7},
    {"iso_8859-7:1987", ISO_8859_7},
    {"iso_8859-8", ISO_8859_8},
    {"iso_8859-8:1988", ISO_8859_8},
    {"iso_8859-9", WINDOWS_1254},
    {"iso_8859-9:1989", WINDOWS_1254},
    {"koi", KOI8_R},
    {"koi8", KOI8_R},
    {"koi8-r", KOI8_R},
    {"koi8-ru", KOI8_U},
    {"koi8-u", KOI8_U},
    {"koi8_r", KOI8_R},
    {"korean", EUC_KR},
    {"ks_c_5601-1987", EUC_KR},
    {"ks_c_5601-1989", EUC_KR},
    {"ksc5601", EUC_KR},
    {"ksc_5601", EUC_KR},
    {"l1", WINDOWS_1252},
    {"l2", ISO_8859_2},
    {"l3", ISO_8859_3},
    {"l4", ISO_8859_4},
    {"l5", WINDOWS_1254},
    {"l6", ISO_8859_10},
    {"l9", ISO_8859_15},
    {"latin1", WINDOWS_1252},
    {"latin2", ISO_8859_2},
    {"latin3", ISO_8859_3},
    {"latin4", ISO_8859_4},
    {"latin5", WINDOWS_1254},
    {"latin6", ISO_8859_10},
    {"logical", ISO_8859_8_I},
    {"mac", MACINTOSH},
    {"macintosh", MACINTOSH},
    {"ms932", SHIFT_JIS},
    {"ms_kanji", SHIFT_JIS},
    {"replacement", REPLACEMENT},
    {"shift-jis", SHIFT_JIS},
    {"shift_jis", SHIFT_JIS},
    {"sjis", SHIFT_JIS},
    {"sun_eu_greek", ISO_8859_7},
    {"tis-620", WINDOWS_874},
    {"ucs-2", UTF_16LE},
    {"unicode", UTF_16LE},
    {"unicode-1-1-utf-8", UTF_8},
    {"unicode11utf8", UTF_8},
    {"unicode20utf8", UTF_8},
    {"unicodefeff", UTF_16LE},
    {"unicodefffe", UTF_16BE},
    {"us-ascii", WINDOWS_1252},
    {"utf-16", UTF_16LE},
    {"utf-16be", UTF_16BE},
    {"utf-16le", UTF_16LE},
    {"utf-8", UTF_8},
    {"utf8", UTF_8},
    {"visual", ISO_8859_8},
    {"windows-1250", WINDOWS_1250},
    {"windows-1251", WINDOWS_1251},
    {"windows-1252", WINDOWS_1252},
    {"windows-1253", WINDOWS_1253},
    {"windows-1254", WINDOWS_1254},
    {"windows-1255", WINDOWS_1255},
    {"windows-1256", WINDOWS_1256},
    {"windows-1257", WINDOWS_1257},
    {"windows-1258", WINDOWS_1258},
    {"windows-31j", SHIFT_JIS},
    {"windows-874", WINDOWS_874},
    {"windows-949", EUC_KR},
    {"x-cp1250", WINDOWS_1250},
    {"x-cp1251", WINDOWS_1251},
    {"x-cp1252", WINDOWS_1252},
    {"x-cp1253", WINDOWS_1253},
    {"x-cp1254", WINDOWS_1254},
    {"x-cp1255", WINDOWS_1255},
    {"x-cp1256", WINDOWS_1256},
    {"x-cp1257", WINDOWS_1257},
    {"x-cp1258", WINDOWS_1258},
    {"x-euc-jp", EUC_JP},
    {"x-gbk", GBK},
    {"x-mac-cyrillic", X_MAC_CYRILLIC},
    {"x-mac-roman", MACINTOSH},
    {"x-mac-ukrainian", X_MAC_CYRILLIC},
    {"x-sjis", SHIFT_JIS},
    {"x-unicode20utf8", UTF_8},
    {"x-user-defined", X_USER_DEFINED},
    {"x-x-big5", BIG5},
});

// The white space the standard strips around a label.
bool is_label_space(char c) {
    // A fixed set rather than std::isspace, which depends on the locale and also takes the
    // vertical tab.
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char ascii_lower_char(char c) {
    // Bytes outside A to Z pass unchanged, those of 0x80 and above included, so the result does
    // not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lets the unique_ptr close the converter on every way out of convert_strictly, its early returns
// and exceptions included.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(std::string_view name) {
    // ICU functions return at once when they are entered with a failure status, so it has to start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // ucnv_open needs a null-terminated name, which a string_view does not promise; the temporary
    // string lives until the call is over.
    Converter converter(ucnv_open(std::string(name).c_str(), &status));
    // ICU's warnings are negative codes and do not count as failures, so a converter opened with a
    // warning is kept.
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return converter;
}

// x-user-defined: ASCII bytes as they are, every other byte b as U+F780 + (b - 0x80).
std::string decode_user_defined(std::string_view bytes) {
    std::string out;
    // Exact for ASCII input; each higher byte becomes three bytes of UTF-8, so the string may
    // still grow.
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        // A plain char may be signed, and 0x80 would then be -128, pass the test for ASCII and be
        // copied as it is.
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            out += byte;
        } else {
            // 0x80 gives U+F780, and 0xFF gives 0xF780 + 0x7F = U+F7FF.
            utf8::append(out, 0xF780 + (b - 0x80));
        }
    }
    return out;
}

// Whether the bytes have the shape the standard's EUC-JP decoder accepts: ASCII, 8E with a
// half-width katakana byte, 8F with two bytes of A1-FE, or two bytes of A1-FE. ICU's converter
// also takes the other bytes from 80 to A0 as C1 controls, which the standard calls errors.
bool has_euc_jp_shape(std::string_view bytes) {
    const auto in = [](unsigned char b, unsigned char low, unsigned char high) {
        return b >= low && b <= high;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const auto at = [&](std::size_t k) -> unsigned char {
            // A position past the end reads as 0, which lies in none of the ranges tested, so a
            // sequence cut off by the end of the input is rejected without reading out of bounds.
            return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0;
        };
        // Traced on 41 B0 A1 8E B1: the steps are 1, 2 and 2 bytes, and the input passes. This
        // checks the shape alone; whether a pair is mapped to a character is left to ICU.
        if (lead < 0x80) {
            i += 1;
        } else if (lead == 0x8E && in(at(1), 0xA1, 0xDF)) {
            i += 2;
        } else if (lead == 0x8F && in(at(1), 0xA1, 0xFE) && in(at(2), 0xA1, 0xFE)) {
            i += 3;
        } else if (in(lead, 0xA1, 0xFE) && in(at(1), 0xA1, 0xFE)) {
            i += 2;
        } else {
            // Reached by the leads 80 to 8D, 90 to A0 and FF, and by a valid lead whose following
            // bytes are missing or out of range.
            return false;
        }
    }
    return true;
}

// Writes UTF-16 code units as UTF-8 to `out`, which has room for three bytes per unit. Returns
// the bytes written, or none at an unpaired surrogate. Into a plain buffer rather than through
// utf8::append: appending to a string byte by byte costs as much again as ICU's decoding.
std::optional<std::size_t> write_utf8(std::u16string_view units, char* out) {
    // Three bytes per unit is the worst case: a unit that is no surrogate takes at most three, and
    // a surrogate pair takes four for its two units. Nothing below checks for room.
    char* const start = out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Wider than a unit, because the code point of a surrogate pair is put together in the
        // same variable.
        char32_t c = units[i];
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (U16_IS_SURROGATE(c)) {
            // The test for the last unit has to come before units[i + 1] is read. A trail
            // surrogate with no lead before it fails here as well.
            if (!U16_IS_LEAD(c) || i + 1 == units.size() || !U16_IS_TRAIL(units[i + 1])) {
                return std::nullopt;
            }
            // The increment consumes the trail surrogate, and the loop's own step then moves past
            // the pair. D83D DE00 becomes U+1F600, written as F0 9F 98 80.
            c = U16_GET_SUPPLEMENTARY(c, units[++i]);
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<std::size_t>(out - start);
}

// Decodes through ICU a buffer of UTF-16 at a time, each written out as UTF-8 at once; the
// converter stops at the first malformed or unmapped sequence, which fails the whole decoding.
std::optional<std::string> convert_strictly(std::string_view bytes, std::string_view name) {
    // A converter that ICU cannot open gives the same empty result as malformed input, so the
    // caller cannot tell the two apart.
    Converter source = open_converter(name);
    if (source == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default callback puts U+FFFD in place of bad input and goes on; with this one
    // ucnv_toUnicode returns an error instead.
    ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // A byte becomes at most one UTF-16 unit under these encodings, so a short input (a PDF
    // string) needs a buffer of its own size; a full buffer is emptied and filled again. On the
    // heap: the decoding runs on worker threads of any stack size.
    const std::size_t buffer_units = std::min<std::size_t>(16384, bytes.size() + 2);
    // An input of 5 bytes gets 7 units, and one of 16382 bytes or more gets 16384. The two extra
    // units also leave room to make progress when a carried surrogate takes the first place.
    std::vector<UChar> units(buffer_units);
    // Matches the worst case of write_utf8, which relies on this room.
    std::vector<char> utf8_bytes(3 * buffer_units);
    // Two bytes of a double-byte encoding become three of UTF-8.
    std::string out;
    // 1000 bytes of double-byte text are 500 characters and so 1500 bytes of UTF-8. This is a
    // first guess, not a limit: single-byte Cyrillic letters take two bytes each, and the append
    // below lets the string grow.
    out.reserve(bytes.size() + bytes.size() / 2);
    // ucnv_toUnicode moves this pointer forward, so each round goes on where the last one stopped.
    const char* in = bytes.data();
    const char* const in_end = bytes.data() + bytes.size();
    // 1 when units[0] already holds a lead surrogate kept from the round before, otherwise 0.
    std::size_t carried = 0;
    for (;;) {
        UChar* target = units.data() + carried;
        // Clears the overflow of the round before. With that status left in place ICU would return
        // without converting anything, and the loop would not end.
        status = U_ZERO_ERROR;
        // The flush argument is true from the first call because the whole input is at hand. A
        // sequence cut off by the end of the input is then an error, rather than bytes held in the
        // converter for a later call.
        ucnv_toUnicode(source.get(), &target, units.data() + units.size(), &in, in_end, nullptr,
                       true, &status);
        // U_FAILURE is true for an overflow too, though it means no more than that the buffer is
        // full, so this case is told apart before the test for real errors.
        const bool more = status == U_BUFFER_OVERFLOW_ERROR;
        if (U_FAILURE(status) && !more) {
            return std::nullopt;
        }
        // Measured from the start of the buffer, so a carried unit is part of the count.
        const auto count = static_cast<std::size_t>(target - units.data());
        // A lead surrogate that ends a full buffer pairs with the first unit of the next.
        carried = more && count > 0 && U16_IS_LEAD(units[count - 1]) ? 1 : 0;
        // The carried lead is held back, because write_utf8 would take it for unpaired and fail.
        // In the last round nothing is held back, so a lead with no partner at the end of the text
        // does fail.
        const std::optional<std::size_t> written =
            write_utf8({units.data(), count - carried}, utf8_bytes.data());
        if (!written.has_value()) {
            return std::nullopt;
        }
        out.append(utf8_bytes.data(), *written);
        // Without an overflow the input is used up and the converter flushed, so the text is
        // complete.
        if (!more) {
            return out;
        }
        if (carried != 0) {
            // Has to follow the writing, which still reads the old units[0]. If 16384 units end in
            // D83D, 16383 are written, D83D moves to the front, and the next round fills from
            // units[1].
            units[0] = units[count - 1];
        }
    }
}

}  // namespace

// White space inside the label is kept, so "utf 8" finds nothing, while " UTF-8 " finds "utf-8". A
// label of white space alone becomes empty and matches no row.
std::optional<WhatwgEncoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_label_space(label.front())) {
        label.remove_prefix(1);
    }
    while (!label.empty() && is_label_space(label.back())) {
        label.remove_suffix(1);
    }
    std::string key(label);
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower_char);
    // The binary search needs LABELS in ascending byte order, the order in which string_view
    // compares; a row added out of place can hide itself or others.
    const auto row =
        std::lower_bound(LABELS.begin(), LABELS.end(), key,
                         [](const LabelRow& r, const std::string& k) { return r.label < k; });
    // The search gives the first row not below the key, so an unknown label lands on a neighbour:
    // "latin7" lands on "logical" and is turned away by the comparison. The end has to be tested
    // before the row is read.
    if (row == LABELS.end() || row->label != key) {
        return std::nullopt;
    }
    return row->encoding;
}

std::optional<std::string> decode_strict(std::string_view bytes, const WhatwgEncoding& encoding) {
    // Comes before every other test, so empty input succeeds even under the replacement encoding
    // or one that ICU has no converter for.
    if (bytes.empty()) {
        return std::string();
    }
    if (encoding.icu_converter.empty()) {
        return std::nullopt;
    }
    // Has to be settled before convert_strictly, which would pass the marker name to ICU.
    if (encoding.icu_converter == USER_DEFINED_NAME) {
        return decode_user_defined(bytes);
    }
    // Valid input is copied byte for byte. A byte-order mark is not removed here; that is the work
    // of decode_strict_with_bom.
    if (encoding.icu_converter == UTF_8.icu_converter) {
        // The same well-formedness rule as the plain UTF-8 steps of the text decoding.
        return utf8::is_valid(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    // Runs over the whole input before a converter is opened; EUC-JP text has to pass both this
    // check and ICU.
    if (encoding.name == EUC_JP.name && !has_euc_jp_shape(bytes)) {
        return std::nullopt;
    }
    return convert_strictly(bytes, encoding.icu_converter);
}

// The mark outranks the encoding passed in: FF FE 41 00 gives "A" whatever the caller named. Input
// that is nothing but a mark gives empty text.
std::optional<std::string> decode_strict_with_bom(std::string_view bytes,
                                                  const WhatwgEncoding& encoding) {
    // No mark is the beginning of another, so the order of the three tests does not matter.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return decode_strict(bytes.substr(3), UTF_8);
    }
    if (bytes.starts_with("\xFF\xFE")) {
        // An odd number of bytes after the mark leaves half a unit at the end, which fails the
        // decoding.
        return decode_strict(bytes.substr(2), UTF_16LE);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return decode_strict(bytes.substr(2), UTF_16BE);
    }
    return decode_strict(bytes, encoding);
}

}  // namespace razuvod::rag
