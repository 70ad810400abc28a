/*
 * Gives the glyph names of a PDF base encoding, indexed by character code. Each encoding is
 * written as one long string of names separated by single spaces, where a name's position is its
 * code. names_of splits such a string into an indexed table, and base_encoding_names does this for
 * all five encodings on its first call, then answers from the stored tables. The encodings differ
 * even at common codes: octal 200, which is 128, is Euro in WinAnsiEncoding, Adieresis in
 * MacRomanEncoding, bullet in PDFDocEncoding and has no name in StandardEncoding.
 */
#include "rag/ingest/pdf_base_encodings.hpp"

#include <cstddef>
#include <utility>

namespace razuvod::rag {
namespace {

// The tables of the PDF reference's appendix on character sets: the glyph names of the codes
// 000 to 377 (octal, as the reference lists them), eight to a line, "." for a code without one.
// clang-format off
// StandardEncoding.
constexpr std::string_view STANDARD =
    /* 000 */ ". . . . . . . . "
    /* 010 */ ". . . . . . . . "
    /* 020 */ ". . . . . . . . "
    /* 030 */ ". . . . . . . . "
    /* 040 */ "space exclam quotedbl numbersign dollar percent ampersand quoteright "
    /* 050 */ "parenleft parenright asterisk plus comma hyphen period slash "
    /* 060 */ "zero one two three four five six seven "
    /* 070 */ "eight nine colon semicolon less equal greater question "
    /* 100 */ "at A B C D E F G "
    /* 110 */ "H I J K L M N O "
    /* 120 */ "P Q R S T U V W "
    /* 130 */ "X Y Z bracketleft backslash bracketright asciicircum underscore "
    /* 140 */ "quoteleft a b c d e f g "
    /* 150 */ "h i j k l m n o "
    /* 160 */ "p q r s t u v w "
    /* 170 */ "x y z braceleft bar braceright asciitilde . "
    /* 200 */ ". . . . . . . . "
    /* 210 */ ". . . . . . . . "
    /* 220 */ ". . . . . . . . "
    /* 230 */ ". . . . . . . . "
    /* 240 */ ". exclamdown cent sterling fraction yen florin section "
    /* 250 */ "currency quotesingle quotedblleft guillemotleft guilsinglleft guilsinglright fi fl "
    /* 260 */ ". endash dagger daggerdbl periodcentered . paragraph bullet "
    /* 270 */ "quotesinglbase quotedblbase quotedblright guillemotright "
              "ellipsis perthousand . questiondown "
    /* 300 */ ". grave acute circumflex tilde macron breve dotaccent "
    /* 310 */ "dieresis . ring cedilla . hungarumlaut ogonek caron "
    /* 320 */ "emdash . . . . . . . "
    /* 330 */ ". . . . . . . . "
    /* 340 */ ". AE . ordfeminine . . . . "
    /* 350 */ "Lslash Oslash OE ordmasculine . . . . "
    /* 360 */ ". ae . . . dotlessi . . "
    /* 370 */ "lslash oslash oe germandbls . . . . ";

// WinAnsiEncoding.
constexpr std::string_view WIN_ANSI =
    /* 000 */ ". . . . . . . . "
    /* 010 */ ". . . . . . . . "
    /* 020 */ ". . . . . . . . "
    /* 030 */ ". . . . . . . . "
    /* 040 */ "space exclam quotedbl numbersign dollar percent ampersand quotesingle "
    /* 050 */ "parenleft parenright asterisk plus comma hyphen period slash "
    /* 060 */ "zero one two three four five six seven "
    /* 070 */ "eight nine colon semicolon less equal greater question "
    /* 100 */ "at A B C D E F G "
    /* 110 */ "H I J K L M N O "
    /* 120 */ "P Q R S T U V W "
    /* 130 */ "X Y Z bracketleft backslash bracketright asciicircum underscore "
    /* 140 */ "grave a b c d e f g "
    /* 150 */ "h i j k l m n o "
    /* 160 */ "p q r s t u v w "
    /* 170 */ "x y z braceleft bar braceright asciitilde . "
    /* 200 */ "Euro . quotesinglbase florin quotedblbase ellipsis dagger daggerdbl "
    /* 210 */ "circumflex perthousand Scaron guilsinglleft OE . Zcaron . "
    /* 220 */ ". quoteleft quoteright quotedblleft quotedblright bullet endash emdash "
    /* 230 */ "tilde trademark scaron guilsinglright oe . zcaron Ydieresis "
    /* 240 */ "space exclamdown cent sterling currency yen brokenbar section "
    /* 250 */ "dieresis copyright ordfeminine guillemotleft logicalnot hyphen registered macron "
    /* 260 */ "degree plusminus twosuperior threesuperior acute mu paragraph periodcentered "
    /* 270 */ "cedilla onesuperior ordmasculine guillemotright "
              "onequarter onehalf threequarters questiondown "
    /* 300 */ "Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla "
    /* 310 */ "Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis "
    /* 320 */ "Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply "
    /* 330 */ "Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls "
    /* 340 */ "agrave aacute acircumflex atilde adieresis aring ae ccedilla "
    /* 350 */ "egrave eacute ecircumflex edieresis igrave iacute icircumflex idieresis "
    /* 360 */ "eth ntilde ograve oacute ocircumflex otilde odieresis divide "
    /* 370 */ "oslash ugrave uacute ucircumflex udieresis yacute thorn ydieresis ";

// MacRomanEncoding, with the Mac OS Roman symbols the reference leaves out
// (notequal, infinity, …), which Mac fonts hold at those codes.
constexpr std::string_view MAC_ROMAN =
    /* 000 */ ". . . . . . . . "
    /* 010 */ ". . . . . . . . "
    /* 020 */ ". . . . . . . . "
    /* 030 */ ". . . . . . . . "
    /* 040 */ "space exclam quotedbl numbersign dollar percent ampersand quotesingle "
    /* 050 */ "parenleft parenright asterisk plus comma hyphen period slash "
    /* 060 */ "zero one two three four five six seven "
    /* 070 */ "eight nine colon semicolon less equal greater question "
    /* 100 */ "at A B C D E F G "
    /* 110 */ "H I J K L M N O "
    /* 120 */ "P Q R S T U V W "
    /* 130 */ "X Y Z bracketleft backslash bracketright asciicircum underscore "
    /* 140 */ "grave a b c d e f g "
    /* 150 */ "h i j k l m n o "
    /* 160 */ "p q r s t u v w "
    /* 170 */ "x y z braceleft bar braceright asciitilde . "
    /* 200 */ "Adieresis Aring Ccedilla Eacute Ntilde Odieresis Udieresis aacute "
    /* 210 */ "agrave acircumflex adieresis atilde aring ccedilla eacute egrave "
    /* 220 */ "ecircumflex edieresis iacute igrave icircumflex idieresis ntilde oacute "
    /* 230 */ "ograve ocircumflex odieresis otilde uacute ugrave ucircumflex udieresis "
    /* 240 */ "dagger degree cent sterling section bullet paragraph germandbls "
    /* 250 */ "registered copyright trademark acute dieresis notequal AE Oslash "
    /* 260 */ "infinity plusminus lessequal greaterequal yen mu partialdiff summation "
    /* 270 */ "product pi integral ordfeminine ordmasculine Omega ae oslash "
    /* 300 */ "questiondown exclamdown logicalnot radical florin approxequal Delta guillemotleft "
    /* 310 */ "guillemotright ellipsis space Agrave Atilde Otilde OE oe "
    /* 320 */ "endash emdash quotedblleft quotedblright quoteleft quoteright divide lozenge "
    /* 330 */ "ydieresis Ydieresis fraction currency guilsinglleft guilsinglright fi fl "
    /* 340 */ "daggerdbl periodcentered quotesinglbase quotedblbase "
              "perthousand Acircumflex Ecircumflex Aacute "
    /* 350 */ "Edieresis Egrave Iacute Icircumflex Idieresis Igrave Oacute Ocircumflex "
    /* 360 */ ". Ograve Uacute Ucircumflex Ugrave dotlessi circumflex tilde "
    /* 370 */ "macron breve dotaccent ring cedilla hungarumlaut ogonek caron ";

// MacExpertEncoding.
constexpr std::string_view MAC_EXPERT =
    /* 000 */ ". . . . . . . . "
    /* 010 */ ". . . . . . . . "
    /* 020 */ ". . . . . . . . "
    /* 030 */ ". . . . . . . . "
    /* 040 */ "space exclamsmall Hungarumlautsmall centoldstyle "
              "dollaroldstyle dollarsuperior ampersandsmall Acutesmall "
    /* 050 */ "parenleftsuperior parenrightsuperior twodotenleader onedotenleader "
              "comma hyphen period fraction "
    /* 060 */ "zerooldstyle oneoldstyle twooldstyle threeoldstyle "
              "fouroldstyle fiveoldstyle sixoldstyle sevenoldstyle "
    /* 070 */ "eightoldstyle nineoldstyle colon semicolon . threequartersemdash . questionsmall "
    /* 100 */ ". . . . Ethsmall . . onequarter "
    /* 110 */ "onehalf threequarters oneeighth threeeighths "
              "fiveeighths seveneighths onethird twothirds "
    /* 120 */ ". . . . . . ff fi "
    /* 130 */ "fl ffi ffl parenleftinferior . parenrightinferior Circumflexsmall hypheninferior "
    /* 140 */ "Gravesmall Asmall Bsmall Csmall Dsmall Esmall Fsmall Gsmall "
    /* 150 */ "Hsmall Ismall Jsmall Ksmall Lsmall Msmall Nsmall Osmall "
    /* 160 */ "Psmall Qsmall Rsmall Ssmall Tsmall Usmall Vsmall Wsmall "
    /* 170 */ "Xsmall Ysmall Zsmall colonmonetary onefitted rupiah Tildesmall . "
    /* 200 */ ". asuperior centsuperior . . . . Aacutesmall "
    /* 210 */ "Agravesmall Acircumflexsmall Adieresissmall Atildesmall "
              "Aringsmall Ccedillasmall Eacutesmall Egravesmall "
    /* 220 */ "Ecircumflexsmall Edieresissmall Iacutesmall Igravesmall "
              "Icircumflexsmall Idieresissmall Ntildesmall Oacutesmall "
    /* 230 */ "Ogravesmall Ocircumflexsmall Odieresissmall Otildesmall "
              "Uacutesmall Ugravesmall Ucircumflexsmall Udieresissmall "
    /* 240 */ ". eightsuperior fourinferior threeinferior "
              "sixinferior eightinferior seveninferior Scaronsmall "
    /* 250 */ ". centinferior twoinferior . Dieresissmall . Caronsmall osuperior "
    /* 260 */ "fiveinferior . commainferior periodinferior Yacutesmall . dollarinferior . "
    /* 270 */ ". Thornsmall . nineinferior zeroinferior Zcaronsmall AEsmall Oslashsmall "
    /* 300 */ "questiondownsmall oneinferior Lslashsmall . . . . . "
    /* 310 */ ". Cedillasmall . . . . . OEsmall "
    /* 320 */ "figuredash hyphensuperior . . . . exclamdownsmall . "
    /* 330 */ "Ydieresissmall . onesuperior twosuperior "
              "threesuperior foursuperior fivesuperior sixsuperior "
    /* 340 */ "sevensuperior ninesuperior zerosuperior . esuperior rsuperior tsuperior . "
    /* 350 */ ". isuperior ssuperior dsuperior . . . . "
    /* 360 */ ". lsuperior Ogoneksmall Brevesmall Macronsmall bsuperior nsuperior msuperior "
    /* 370 */ "commasuperior periodsuperior Dotaccentsmall Ringsmall . . . . ";

// PDFDocEncoding.
constexpr std::string_view PDF_DOC =
    /* 000 */ ". . . . . . . . "
    /* 010 */ ". . . . . . . . "
    /* 020 */ ". . . . . . . . "
    /* 030 */ "breve caron circumflex dotaccent hungarumlaut ogonek ring tilde "
    /* 040 */ "space exclam quotedbl numbersign dollar percent ampersand quotesingle "
    /* 050 */ "parenleft parenright asterisk plus comma hyphen period slash "
    /* 060 */ "zero one two three four five six seven "
    /* 070 */ "eight nine colon semicolon less equal greater question "
    /* 100 */ "at A B C D E F G "
    /* 110 */ "H I J K L M N O "
    /* 120 */ "P Q R S T U V W "
    /* 130 */ "X Y Z bracketleft backslash bracketright asciicircum underscore "
    /* 140 */ "grave a b c d e f g "
    /* 150 */ "h i j k l m n o "
    /* 160 */ "p q r s t u v w "
    /* 170 */ "x y z braceleft bar braceright asciitilde . "
    /* 200 */ "bullet dagger daggerdbl ellipsis emdash endash florin fraction "
    /* 210 */ "guilsinglleft guilsinglright minus perthousand "
              "quotedblbase quotedblleft quotedblright quoteleft "
    /* 220 */ "quoteright quotesinglbase trademark fi fl Lslash OE Scaron "
    /* 230 */ "Ydieresis Zcaron dotlessi lslash oe scaron zcaron . "
    /* 240 */ "Euro exclamdown cent sterling currency yen brokenbar section "
    /* 250 */ "dieresis copyright ordfeminine guillemotleft logicalnot . registered macron "
    /* 260 */ "degree plusminus twosuperior threesuperior acute mu paragraph periodcentered "
    /* 270 */ "cedilla onesuperior ordmasculine guillemotright "
              "onequarter onehalf threequarters questiondown "
    /* 300 */ "Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla "
    /* 310 */ "Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis "
    /* 320 */ "Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply "
    /* 330 */ "Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls "
    /* 340 */ "agrave aacute acircumflex atilde adieresis aring ae ccedilla "
    /* 350 */ "egrave eacute ecircumflex edieresis igrave iacute icircumflex idieresis "
    /* 360 */ "eth ntilde ograve oacute ocircumflex otilde odieresis divide "
    /* 370 */ "oslash ugrave uacute ucircumflex udieresis yacute thorn ydieresis ";
// clang-format on

GlyphNames names_of(std::string_view table) {
    // Walks the string once, giving the next code to each name it meets. Nothing in the string
    // states a code: the octal numbers beside the rows are comments the compiler drops, so leaving
    // out or adding one name shifts every later code by one. In STANDARD the first 32 names are
    // ".", two characters each with their space, so code 32 starts at offset 64 and reads "space";
    // code 33 starts at offset 70 and reads "exclam".
    GlyphNames names{};
    std::size_t code = 0;
    // Both limits are needed. The first ends the walk when the string is used up, leaving the
    // remaining codes with the empty value they were initialised with. The second keeps a string
    // with too many names from writing past the table. The code advances once per name, "."
    // included, because a code without a glyph still takes up its place.
    for (std::size_t at = 0; at < table.size() && code < names.size(); ++code) {
        // Exactly one space may stand between names. Two in a row would be read as an empty name
        // between them, which takes a code and moves the rest up.
        const std::size_t end = table.find(' ', at);
        // The name is a view into the string literal, not a copy. Literals live as long as the
        // program, so the view stays valid after this function returns; a table built from a
        // temporary string would not have that.
        const std::string_view name = table.substr(at, end - at);
        // The placeholder becomes an empty view, so callers test for an empty name and never see
        // ".". No glyph in these tables is called ".": the full stop is written "period".
        names[code] = name == "." ? std::string_view() : name;
        // Steps over the space to the next name. This relies on the string ending in a space,
        // which is why the last row of each table has one too: the final step then lands on
        // table.size() and the loop ends. Without it, find would return npos, npos + 1 would wrap
        // to 0, and the walk would start again from the first name for any codes still open.
        // Inside a table, a row without its closing space would fuse its last name with the first
        // of the next row, as adjacent literals are joined directly.
        at = end + 1;
    }
    return names;
}

}  // namespace

// The name must match exactly, case included and without the slash of PDF name syntax:
// "WinAnsiEncoding" is found, "/WinAnsiEncoding" and "winansiencoding" are not. The result points
// into a table owned by this function that lives until the program ends, so the caller must not
// free it and may keep it. Repeated calls with one name return the same address.
const GlyphNames* base_encoding_names(std::string_view name) {
    // Built on the first call, whichever name is asked for, and constant afterwards. The language
    // makes this initialisation safe when several threads arrive together, and since nothing is
    // modified later, lookups need no lock. A further encoding needs its string above and a pair
    // here.
    static const std::pair<std::string_view, GlyphNames> ENCODINGS[] = {
        {"StandardEncoding", names_of(STANDARD)},  {"WinAnsiEncoding", names_of(WIN_ANSI)},
        {"MacRomanEncoding", names_of(MAC_ROMAN)}, {"MacExpertEncoding", names_of(MAC_EXPERT)},
        {"PDFDocEncoding", names_of(PDF_DOC)},
    };
    // The binding has to be a reference. With a plain auto each pass would copy the pair, and the
    // address returned below would point to a copy that is gone once the function returns.
    for (const auto& [encoding, names] : ENCODINGS) {
        if (encoding == name) {
            return &names;
        }
    }
    // Null tells an unknown encoding from a known one whose code has no glyph, which shows as an
    // empty name inside a table. Callers must check for it before indexing.
    return nullptr;
}

}  // namespace razuvod::rag
