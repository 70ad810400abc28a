/*
 * Reads from a CFF font program which glyph name each character code stands for. The header leads
 * to three INDEX structures in a row (names, Top DICTs, strings), each of which must be measured
 * to find the next. The first Top DICT then gives the places of the encoding, the charset and the
 * CharStrings. A code is resolved in steps: the encoding gives its glyph id, the charset that
 * glyph's string id, and the string id its name. Failures up to the Top DICT and CID-keyed
 * programs give no result, while a table that breaks off later leaves the codes read so far.
 */
#include "rag/ingest/cff_builtin_encoding.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "rag/ingest/pdf_base_encodings.hpp"

namespace razuvod::rag {
namespace {

// The names of string ids 0 to 390, which every CFF program shares.
constexpr std::array<std::string_view, 391> STANDARD_STRINGS = {
    ".notdef", "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand",
    "quoteright", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period",
    "slash", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "colon", "semicolon", "less", "equal", "greater", "question", "at", "A", "B", "C", "D", "E",
    "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",
    "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "quoteleft",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s",
    "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde",
    "exclamdown", "cent", "sterling", "fraction", "yen", "florin", "section", "currency",
    "quotesingle", "quotedblleft", "guillemotleft", "guilsinglleft", "guilsinglright", "fi", "fl",
    "endash", "dagger", "daggerdbl", "periodcentered", "paragraph", "bullet", "quotesinglbase",
    "quotedblbase", "quotedblright", "guillemotright", "ellipsis", "perthousand", "questiondown",
    "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent", "dieresis", "ring",
    "cedilla", "hungarumlaut", "ogonek", "caron", "emdash", "AE", "ordfeminine", "Lslash",
    "Oslash", "OE", "ordmasculine", "ae", "dotlessi", "lslash", "oslash", "oe", "germandbls",
    "onesuperior", "logicalnot", "mu", "trademark", "Eth", "onehalf", "plusminus", "Thorn",
    "onequarter", "divide", "brokenbar", "degree", "thorn", "threequarters", "twosuperior",
    "registered", "minus", "eth", "multiply", "threesuperior", "copyright", "Aacute",
    "Acircumflex", "Adieresis", "Agrave", "Aring", "Atilde", "Ccedilla", "Eacute", "Ecircumflex",
    "Edieresis", "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Ntilde", "Oacute",
    "Ocircumflex", "Odieresis", "Ograve", "Otilde", "Scaron", "Uacute", "Ucircumflex", "Udieresis",
    "Ugrave", "Yacute", "Ydieresis", "Zcaron", "aacute", "acircumflex", "adieresis", "agrave",
    "aring", "atilde", "ccedilla", "eacute", "ecircumflex", "edieresis", "egrave", "iacute",
    "icircumflex", "idieresis", "igrave", "ntilde", "oacute", "ocircumflex", "odieresis", "ograve",
    "otilde", "scaron", "uacute", "ucircumflex", "udieresis", "ugrave", "yacute", "ydieresis",
    "zcaron", "exclamsmall", "Hungarumlautsmall", "dollaroldstyle", "dollarsuperior",
    "ampersandsmall", "Acutesmall", "parenleftsuperior", "parenrightsuperior", "twodotenleader",
    "onedotenleader", "zerooldstyle", "oneoldstyle", "twooldstyle", "threeoldstyle",
    "fouroldstyle", "fiveoldstyle", "sixoldstyle", "sevenoldstyle", "eightoldstyle",
    "nineoldstyle", "commasuperior", "threequartersemdash", "periodsuperior", "questionsmall",
    "asuperior", "bsuperior", "centsuperior", "dsuperior", "esuperior", "isuperior", "lsuperior",
    "msuperior", "nsuperior", "osuperior", "rsuperior", "ssuperior", "tsuperior", "ff", "ffi",
    "ffl", "parenleftinferior", "parenrightinferior", "Circumflexsmall", "hyphensuperior",
    "Gravesmall", "Asmall", "Bsmall", "Csmall", "Dsmall", "Esmall", "Fsmall", "Gsmall", "Hsmall",
    "Ismall", "Jsmall", "Ksmall", "Lsmall", "Msmall", "Nsmall", "Osmall", "Psmall", "Qsmall",
    "Rsmall", "Ssmall", "Tsmall", "Usmall", "Vsmall", "Wsmall", "Xsmall", "Ysmall", "Zsmall",
    "colonmonetary", "onefitted", "rupiah", "Tildesmall", "exclamdownsmall", "centoldstyle",
    "Lslashsmall", "Scaronsmall", "Zcaronsmall", "Dieresissmall", "Brevesmall", "Caronsmall",
    "Dotaccentsmall", "Macronsmall", "figuredash", "hypheninferior", "Ogoneksmall", "Ringsmall",
    "Cedillasmall", "questiondownsmall", "oneeighth", "threeeighths", "fiveeighths",
    "seveneighths", "onethird", "twothirds", "zerosuperior", "foursuperior", "fivesuperior",
    "sixsuperior", "sevensuperior", "eightsuperior", "ninesuperior", "zeroinferior", "oneinferior",
    "twoinferior", "threeinferior", "fourinferior", "fiveinferior", "sixinferior", "seveninferior",
    "eightinferior", "nineinferior", "centinferior", "dollarinferior", "periodinferior",
    "commainferior", "Agravesmall", "Aacutesmall", "Acircumflexsmall", "Atildesmall",
    "Adieresissmall", "Aringsmall", "AEsmall", "Ccedillasmall", "Egravesmall", "Eacutesmall",
    "Ecircumflexsmall", "Edieresissmall", "Igravesmall", "Iacutesmall", "Icircumflexsmall",
    "Idieresissmall", "Ethsmall", "Ntildesmall", "Ogravesmall", "Oacutesmall", "Ocircumflexsmall",
    "Otildesmall", "Odieresissmall", "OEsmall", "Oslashsmall", "Ugravesmall", "Uacutesmall",
    "Ucircumflexsmall", "Udieresissmall", "Yacutesmall", "Thornsmall", "Ydieresissmall", "001.000",
    "001.001", "001.002", "001.003", "Black", "Bold", "Book", "Light", "Medium", "Regular",
    "Roman", "Semibold"
};

// The Top DICT operators read here, and the escaped one that marks a CID-keyed program.
constexpr int CHARSET_OPERATOR = 15;
constexpr int ENCODING_OPERATOR = 16;
constexpr int CHAR_STRINGS_OPERATOR = 17;
// An escaped operator is the byte 12 followed by a second byte. Adding 1200 to the second byte
// keeps it apart from the one-byte operators, which stay below 256.
constexpr int ROS_OPERATOR = 1200 + 30;

// Bytes of the program read at offsets it gives; a read outside it fails.
class ProgramBytes {
  public:
    explicit ProgramBytes(std::string_view bytes) : bytes_(bytes) {}

    // Reads a big-endian unsigned number of 1 to 4 bytes: 0x01 0x2C gives 300. The bounds test
    // subtracts instead of adding at and size, so a huge offset cannot wrap around and pass.
    std::optional<std::uint32_t> number(std::size_t at, std::size_t size) const {
        if (size == 0 || size > 4 || at > bytes_.size() || bytes_.size() - at < size) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        }
        return value;
    }

    // Gives an empty view for a range outside the program, which callers cannot tell from a range
    // of length zero.
    std::string_view bytes(std::size_t at, std::size_t size) const {
        if (at > bytes_.size() || bytes_.size() - at < size) {
            return {};
        }
        return bytes_.substr(at, size);
    }

  private:
    std::string_view bytes_;
};

// An INDEX: a count, an offset size, count + 1 offsets and the data they bound.
struct Index {
    std::size_t count = 0;
    std::size_t offset_size = 0;
    std::size_t offsets_at = 0;
    // One byte before the data, because CFF counts the offsets in an INDEX from 1.
    std::size_t data_at = 0;
    // Where the next structure begins.
    std::size_t end = 0;
};

// Measures the INDEX that starts at this position without reading its elements. The end is
// computed from the last offset and not compared with the program's size; a later read beyond the
// program fails in ProgramBytes.
std::optional<Index> index_at(const ProgramBytes& program, std::size_t at) {
    const std::optional<std::uint32_t> count = program.number(at, 2);
    if (!count.has_value()) {
        return std::nullopt;
    }
    // An empty INDEX consists of its two count bytes alone, with no offset size or offsets, so its
    // end is already right here.
    Index index{.count = *count, .end = at + 2};
    if (*count == 0) {
        return index;
    }
    const std::optional<std::uint32_t> offset_size = program.number(at + 2, 1);
    if (!offset_size.has_value() || *offset_size < 1 || *offset_size > 4) {
        return std::nullopt;
    }
    index.offset_size = *offset_size;
    index.offsets_at = at + 3;
    // For an INDEX at 100 with 2 elements and one-byte offsets, the three offsets lie at 103 to
    // 105 and data_at is 105, so offset 1 points at 106, the first data byte.
    index.data_at = index.offsets_at + (index.count + 1) * index.offset_size - 1;
    // The offset after the last element marks the end of the data; continuing the example, a last
    // offset of 6 gives end 111, after five bytes of data.
    const std::optional<std::uint32_t> last =
        program.number(index.offsets_at + index.count * index.offset_size, index.offset_size);
    if (!last.has_value()) {
        return std::nullopt;
    }
    index.end = index.data_at + *last;
    return index;
}

// The data of an INDEX's element; empty when its offsets lie outside the program.
std::string_view element(const ProgramBytes& program, const Index& index, std::size_t i) {
    if (i >= index.count) {
        return {};
    }
    const auto start = program.number(index.offsets_at + i * index.offset_size, index.offset_size);
    const auto end =
        program.number(index.offsets_at + (i + 1) * index.offset_size, index.offset_size);
    // Offsets start at 1 and may not decrease; with a smaller end, the unsigned subtraction below
    // would wrap to a huge size.
    if (!start.has_value() || !end.has_value() || *start < 1 || *end < *start) {
        return {};
    }
    return program.bytes(index.data_at + *start, *end - *start);
}

// The operand before each operator of a DICT that this reading needs: an integer (a real counts
// as none), and whether the ROS operator stands in it.
struct TopDict {
    // The 0 in this field and the next is also CFF's default for an absent operator: the ISOAdobe
    // charset and the standard encoding.
    std::uint32_t charset = 0;
    std::uint32_t encoding = 0;
    // Has no default in CFF, so its absence has to stay visible.
    std::optional<std::uint32_t> char_strings;
    bool cid_keyed = false;
};

// Walks the DICT once. Operands come before their operator, so the latest number is kept in last
// until an operator uses or discards it. Only the final operand matters for the offsets read here.
TopDict read_top_dict(std::string_view dict) {
    TopDict top;
    std::optional<std::int64_t> last;
    for (std::size_t i = 0; i < dict.size();) {
        const auto b0 = static_cast<unsigned char>(dict[i]);
        // A byte past the end counts as 0; i then moves beyond the dict's size and the loop ends.
        const auto byte = [&](std::size_t k) {
            return i + k < dict.size() ? static_cast<unsigned char>(dict[i + k]) : 0;
        };
        if (b0 >= 32 && b0 <= 246) {
            // One byte covers -107 to 107: byte 139 is 0, and 246 is 107.
            last = b0 - 139;
            i += 1;
        } else if (b0 >= 247 && b0 <= 250) {
            // Two bytes cover 108 to 1131: 247 and 0 give 108, 250 and 255 give 768 + 255 + 108.
            last = (b0 - 247) * 256 + byte(1) + 108;
            i += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            // The mirror image of the range above, -108 to -1131.
            last = -(b0 - 251) * 256 - byte(1) - 108;
            i += 2;
        } else if (b0 == 28) {
            // The cast to 16 bits restores the sign: 0xFF 0xFF gives -1, not 65535.
            last = static_cast<std::int16_t>(byte(1) << 8 | byte(2));
            i += 3;
        } else if (b0 == 29) {
            // Assembled as an unsigned number, so that the top bit can be set, and then turned
            // signed: 0xFF 0xFF 0xFF 0xFE gives -2.
            last = static_cast<std::int32_t>(static_cast<std::uint32_t>(byte(1)) << 24 |
                                             byte(2) << 16 | byte(3) << 8 | byte(4));
            i += 5;
        } else if (b0 == 30) {
            // A real: nibbles up to one of 0xF.
            for (++i; i < dict.size() && (dict[i] & 0x0F) != 0x0F && (dict[i] & 0xF0) != 0xF0;) {
                ++i;
            }
            // Steps over the byte that holds the closing nibble, which may be either half of it.
            ++i;
            // A real cannot be an offset, and an older integer must not be taken for the operand
            // in its place.
            last.reset();
        } else {
            const int op = b0 == 12 ? 1200 + byte(1) : b0;
            i += b0 == 12 ? 2 : 1;
            // Offsets are kept in 32 unsigned bits. An operator with a missing or negative operand
            // is passed over, leaving the field at its default.
            const bool offset = last.has_value() && *last >= 0 && *last <= UINT32_MAX;
            if (op == ROS_OPERATOR) {
                top.cid_keyed = true;
            } else if (op == CHARSET_OPERATOR && offset) {
                top.charset = static_cast<std::uint32_t>(*last);
            } else if (op == ENCODING_OPERATOR && offset) {
                top.encoding = static_cast<std::uint32_t>(*last);
            } else if (op == CHAR_STRINGS_OPERATOR && offset) {
                top.char_strings = static_cast<std::uint32_t>(*last);
            }
            // Each operator consumes its operands; otherwise one without any would pick up the
            // number before the previous operator.
            last.reset();
        }
    }
    return top;
}

// The string id of each glyph by its id (glyph 0 is .notdef); none for a glyph the charset
// gives none.
std::vector<std::optional<std::uint32_t>> glyph_strings(const ProgramBytes& program,
                                                        std::uint32_t charset,
                                                        std::size_t glyphs) {
    std::vector<std::optional<std::uint32_t>> sids(glyphs);
    // The charset tables do not store glyph 0, which is why the loops below begin at 1.
    if (glyphs > 0) {
        sids[0] = 0;
    }
    if (charset == 0) {
        // ISOAdobe: glyph n is string id n.
        for (std::size_t gid = 1; gid < glyphs && gid <= 228; ++gid) {
            sids[gid] = static_cast<std::uint32_t>(gid);
        }
        return sids;
    }
    // In CFF, 1 and 2 denote predefined charsets and not offsets; for them only glyph 0 has a
    // string id here.
    if (charset <= 2) {
        return sids;
    }
    const std::optional<std::uint32_t> format = program.number(charset, 1);
    std::size_t at = charset + 1;
    // A table that ends early or has an unknown format stops the loop, and the remaining glyphs
    // keep no string id.
    for (std::size_t gid = 1; gid < glyphs && format.has_value();) {
        if (*format == 0) {
            // Format 0 lists one two-byte string id per glyph.
            const std::optional<std::uint32_t> sid = program.number(at, 2);
            if (!sid.has_value()) {
                break;
            }
            sids[gid++] = *sid;
            at += 2;
            continue;
        }
        // Formats 1 and 2 hold ranges and differ only in the width of the number of further
        // glyphs: one byte or two.
        const std::size_t count_size = *format == 1 ? 1 : 2;
        const std::optional<std::uint32_t> first = program.number(at, 2);
        const std::optional<std::uint32_t> left = program.number(at + 2, count_size);
        if (*format > 2 || !first.has_value() || !left.has_value()) {
            break;
        }
        // The range includes its first glyph: first 34 with left 2 gives string ids 34, 35 and 36
        // (A, B and C) to three glyphs. The glyph bound stops a range that runs past the font's
        // glyphs.
        for (std::uint32_t k = 0; k <= *left && gid < glyphs; ++k) {
            sids[gid++] = *first + k;
        }
        at += 2 + count_size;
    }
    return sids;
}

}  // namespace

std::optional<BuiltinEncoding> cff_builtin_encoding(std::string_view bytes) {
    const ProgramBytes program(bytes);
    const std::optional<std::uint32_t> major = program.number(0, 1);
    const std::optional<std::uint32_t> header_size = program.number(2, 1);
    // Comparing the optional itself also rejects empty input, as an absent value differs from 1.
    if (major != 1 || !header_size.has_value()) {
        return std::nullopt;
    }
    const std::optional<Index> names = index_at(program, *header_size);
    const std::optional<Index> top_dicts =
        names.has_value() ? index_at(program, names->end) : std::nullopt;
    const std::optional<Index> strings =
        top_dicts.has_value() ? index_at(program, top_dicts->end) : std::nullopt;
    // The string INDEX is present only if the two before it were read, so this one test covers all
    // three.
    if (!strings.has_value() || top_dicts->count == 0) {
        return std::nullopt;
    }
    const TopDict top = read_top_dict(element(program, *top_dicts, 0));
    // A CID-keyed program selects glyphs by CID and has no encoding from codes to names.
    if (top.cid_keyed) {
        return std::nullopt;
    }
    BuiltinEncoding encoding;
    // 0 denotes the predefined standard encoding, not an offset; its names come from the shared
    // table and need neither charset nor glyph count.
    if (top.encoding == 0) {
        const GlyphNames& standard = *base_encoding_names("StandardEncoding");
        for (std::size_t code = 0; code < standard.size(); ++code) {
            encoding[code] = standard[code];
        }
        return encoding;
    }
    // 1 is predefined as well and gives no names here. Without the CharStrings, the number of
    // glyphs is unknown and the charset cannot be read.
    if (top.encoding == 1 || !top.char_strings.has_value()) {
        return encoding;
    }
    const std::optional<Index> char_strings = index_at(program, *top.char_strings);
    // CharStrings holds one element per glyph, and its count is what tells glyph_strings where the
    // charset ends.
    const std::size_t glyphs = char_strings.has_value() ? char_strings->count : 0;
    const std::vector<std::optional<std::uint32_t>> sids =
        glyph_strings(program, top.charset, glyphs);
    // String ids below 391 are the shared names; higher ones index the program's own strings, so
    // 391 is element 0 and 393 is element 2. A missing id gives an empty name.
    const auto name_of = [&](std::optional<std::uint32_t> sid) -> std::string_view {
        if (!sid.has_value()) {
            return {};
        }
        if (*sid < STANDARD_STRINGS.size()) {
            return STANDARD_STRINGS[*sid];
        }
        return element(program, *strings, *sid - STANDARD_STRINGS.size());
    };
    // The low seven bits of the format choose the layout and the top bit announces supplements, so
    // 0x81 means ranges followed by supplements.
    const std::optional<std::uint32_t> format = program.number(top.encoding, 1);
    if (!format.has_value()) {
        return encoding;
    }
    std::size_t at = top.encoding + 1;
    const std::optional<std::uint32_t> count = program.number(at++, 1);
    // Glyph 0 is .notdef and takes no entry, so the first entry belongs to glyph 1.
    std::size_t gid = 1;
    for (std::uint32_t i = 0; count.has_value() && i < *count; ++i) {
        if ((*format & 0x7F) == 0) {
            // Format 0 gives one code per glyph in glyph order: the codes 65 and 66 go to glyphs 1
            // and 2.
            const std::optional<std::uint32_t> code = program.number(at++, 1);
            if (!code.has_value()) {
                break;
            }
            if (gid < sids.size()) {
                encoding[*code] = name_of(sids[gid]);
            }
            // Advances even for a glyph without a charset entry, so that later codes stay matched
            // to their glyphs.
            ++gid;
            continue;
        }
        const std::optional<std::uint32_t> first = program.number(at, 1);
        const std::optional<std::uint32_t> left = program.number(at + 1, 1);
        if ((*format & 0x7F) != 1 || !first.has_value() || !left.has_value()) {
            break;
        }
        // A range gives consecutive codes to consecutive glyphs: first 65 and left 2 map codes 65
        // to 67. First plus left can reach 510, so the bound of 256 keeps the index within the
        // byte codes.
        for (std::uint32_t code = *first; code <= *first + *left && code < 256; ++code, ++gid) {
            if (gid < sids.size()) {
                encoding[code] = name_of(sids[gid]);
            }
        }
        at += 2;
    }
    // Supplements: further codes of glyphs already encoded, by their string id.
    if ((*format & 0x80) != 0) {
        // The supplements follow directly after the main entries, so this relies on the loop above
        // having moved at past each entry it read.
        const std::optional<std::uint32_t> supplements = program.number(at++, 1);
        // Each supplement takes three bytes, a code and a two-byte string id.
        for (std::uint32_t i = 0; supplements.has_value() && i < *supplements; ++i, at += 3) {
            const std::optional<std::uint32_t> code = program.number(at, 1);
            const std::optional<std::uint32_t> sid = program.number(at + 1, 2);
            if (!code.has_value() || !sid.has_value()) {
                break;
            }
            // Goes straight from string id to name without a glyph id, and replaces a name the
            // main table gave to the same code.
            encoding[*code] = name_of(sid);
        }
    }
    return encoding;
}

}  // namespace razuvod::rag
