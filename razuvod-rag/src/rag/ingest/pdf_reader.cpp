#include "rag/ingest/pdf_reader.hpp"

// No use of qpdf's deprecated PointerHolder: its headers stay quiet.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "rag/ingest/cff_builtin_encoding.hpp"
#include "rag/ingest/cid_collection.hpp"
#include "rag/ingest/mebibyte.hpp"
#include "rag/ingest/pdf_base_encodings.hpp"
#include "rag/ingest/pdf_string_decoding.hpp"
#include "rag/ingest/simple_font_text.hpp"
#include "rag/ingest/to_unicode_cmap.hpp"

namespace razuvod::rag {
namespace {

// The clear-text part of a Type 1 font program, where its built-in encoding stands, is read up
// to this many bytes.
constexpr std::uint64_t TYPE1_CLEAR_TEXT_BYTES = 256 * 1024;
// A CFF program, whose encoding and charset stand at offsets anywhere in it, is read up to this
// many bytes; a glyph named past them keeps its code unread.
constexpr std::size_t CFF_PROGRAM_BYTES = 4 * 1024 * 1024;

// Thrown out of qpdf's stream decoding when the decoded data pass the limit.
class LimitExceeded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Collects decoded stream data up to a limit; the first write past it throws, which stops the
// decoder (qpdf 11.3 has no inflate limit of its own).
class CappedBuffer final : public Pipeline {
  public:
    CappedBuffer(std::string& out, std::uint64_t limit)
        : Pipeline("capped buffer", nullptr), out_(out), limit_(limit) {}

    void write(unsigned char const* data, size_t len) override {
        if (out_.size() + len > limit_) {
            exceeded_ = true;
            throw LimitExceeded("decoded stream data too large");
        }
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

    bool exceeded() const { return exceeded_; }

  private:
    std::string& out_;
    std::uint64_t limit_;
    bool exceeded_ = false;
};

// Collects the first bytes of decoded stream data; once it holds `limit` bytes it throws, which
// stops the decoder with what the prefix needs.
class PrefixBuffer final : public Pipeline {
  public:
    class Full : public std::exception {};

    PrefixBuffer(std::string& out, std::size_t limit)
        : Pipeline("prefix buffer", nullptr), out_(out), limit_(limit) {}

    void write(unsigned char const* data, size_t len) override {
        out_.append(reinterpret_cast<const char*>(data), std::min(len, limit_ - out_.size()));
        if (out_.size() == limit_) {
            throw Full();
        }
    }
    void finish() override {}

  private:
    std::string& out_;
    std::size_t limit_;
};

// The first `limit` bytes of the stream's decoded data, or all of them when there are fewer.
std::string decoded_prefix(QPDFObjectHandle stream, std::size_t limit) {
    std::string out;
    if (limit == 0) {
        return out;
    }
    PrefixBuffer buffer(out, limit);
    try {
        stream.pipeStreamData(&buffer, nullptr, 0, qpdf_dl_generalized, true, false);
    } catch (const PrefixBuffer::Full&) {
    }
    return out;
}

ErrorStack reader_error(std::string message, bool needs_password = false,
                        Location where = std::source_location::current()) {
    return ErrorStack::create(PdfReaderError(std::move(message), needs_password), where);
}

// Runs a qpdf operation; every exception becomes the reader's error.
template <class F>
auto qpdf_guarded(F&& operation, Location where = std::source_location::current())
    -> decltype(operation()) {
    try {
        return operation();
    } catch (const QPDFExc& e) {
        return std::unexpected(reader_error(e.what(), e.getErrorCode() == qpdf_e_password, where));
    } catch (const std::exception& e) {
        return std::unexpected(reader_error(e.what(), false, where));
    }
}

// Appends the stream's decoded data; fails past `limit` bytes in all, and on a filter that
// qpdf cannot decode.
Result<void> append_decoded_stream(QPDFObjectHandle stream, std::string& out, std::uint64_t limit,
                                   std::string_view what, bool* exceeded = nullptr) {
    CappedBuffer buffer(out, limit);
    bool filtered = false;
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&buffer, &filtered, 0, qpdf_dl_generalized, true, false);
    } catch (const LimitExceeded&) {
    }
    if (exceeded != nullptr) {
        *exceeded = buffer.exceeded();
    }
    if (buffer.exceeded()) {
        return std::unexpected(
            reader_error(fmt::format("decoded {} passes the {} MiB limit", what, limit / MIB)));
    }
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    const bool has_filter = !filter.isNull() && !(filter.isArray() && filter.getArrayNItems() == 0);
    if (!ok || (has_filter && !filtered)) {
        return std::unexpected(reader_error(fmt::format("cannot decode the {}", what)));
    }
    return {};
}

std::string name_text(QPDFObjectHandle name) {
    std::string text = name.getName();
    if (text.starts_with('/')) {
        text.erase(0, 1);
    }
    return text;
}

// The declared encoding as text: a name as it stands, an embedded CMap by its CMapName, a
// dictionary as its base encoding followed by its differences.
std::optional<std::string> describe_encoding(QPDFObjectHandle font) {
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    if (encoding.isName()) {
        return name_text(encoding);
    }
    if (encoding.isStream()) {
        QPDFObjectHandle cmap_name = encoding.getDict().getKey("/CMapName");
        return cmap_name.isName() ? std::optional(name_text(cmap_name)) : std::nullopt;
    }
    if (!encoding.isDictionary()) {
        return std::nullopt;
    }
    std::string text;
    QPDFObjectHandle base = encoding.getKey("/BaseEncoding");
    if (base.isName()) {
        text = name_text(base);
    }
    QPDFObjectHandle differences = encoding.getKey("/Differences");
    if (differences.isArray()) {
        text += text.empty() ? "Differences " : " Differences ";
        text += differences.unparseResolved();
    }
    return text;
}

// The glyph widths of a simple font (FirstChar and Widths) or of a CID font (DW and W over its
// descendant), in thousandths of the font size. Fonts without widths keep half an em per glyph.
std::shared_ptr<const GlyphWidths> glyph_widths(QPDFObjectHandle font, bool predefined_cmap) {
    auto widths = std::make_shared<GlyphWidths>();
    const auto number = [](QPDFObjectHandle value, double& out) {
        return value.getValueAsNumber(out);
    };
    if (font.getKey("/Subtype").isNameAndEquals("/Type0")) {
        widths->two_byte_codes = !predefined_cmap;
        widths->per_character = predefined_cmap;
        widths->default_width = 1000;
        QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
        QPDFObjectHandle cid_font =
            descendants.isArray() ? descendants.getArrayItem(0) : QPDFObjectHandle::newNull();
        if (!cid_font.isDictionary()) {
            return widths;
        }
        double default_width = 0;
        if (number(cid_font.getKey("/DW"), default_width)) {
            widths->default_width = static_cast<float>(default_width);
        }
        QPDFObjectHandle w = cid_font.getKey("/W");
        if (predefined_cmap || !w.isArray()) {
            return widths;
        }
        // Either "first [w1 w2 ...]" or "first last w"; at most one entry per 16-bit code, and
        // no more steps than an array that lists every code a few times takes.
        constexpr std::size_t MAX_STEPS = std::size_t{1} << 20;
        std::size_t steps = 0;
        const int count = w.getArrayNItems();
        for (int i = 0; i + 1 < count && steps < MAX_STEPS;) {
            double first = 0;
            if (!number(w.getArrayItem(i), first) || first < 0 || first > 0xFFFF) {
                break;
            }
            QPDFObjectHandle next = w.getArrayItem(i + 1);
            if (next.isArray()) {
                const int listed = next.getArrayNItems();
                for (int k = 0; k < listed && first + k <= 0xFFFF && steps < MAX_STEPS;
                     ++k, ++steps) {
                    double value = 0;
                    if (number(next.getArrayItem(k), value)) {
                        widths->by_code[static_cast<std::uint32_t>(first) + k] =
                            static_cast<float>(value);
                    }
                }
                i += 2;
                continue;
            }
            double last = 0;
            double value = 0;
            if (i + 2 >= count || !number(next, last) || !number(w.getArrayItem(i + 2), value)) {
                break;
            }
            for (double code = first; code <= last && code <= 0xFFFF && steps < MAX_STEPS;
                 ++code, ++steps) {
                widths->by_code[static_cast<std::uint32_t>(code)] = static_cast<float>(value);
            }
            i += 3;
        }
        return widths;
    }
    double first_char = 0;
    QPDFObjectHandle listed = font.getKey("/Widths");
    if (number(font.getKey("/FirstChar"), first_char) && listed.isArray() && first_char >= 0 &&
        first_char <= 255) {
        const int count = std::min(listed.getArrayNItems(), 256);
        for (int k = 0; k < count && first_char + k <= 255; ++k) {
            double value = 0;
            if (number(listed.getArrayItem(k), value)) {
                widths->by_code[static_cast<std::uint32_t>(first_char) + k] =
                    static_cast<float>(value);
            }
        }
    }
    return widths;
}

bool is_simple_font(QPDFObjectHandle font) {
    QPDFObjectHandle subtype = font.getKey("/Subtype");
    return subtype.isNameAndEquals("/Type1") || subtype.isNameAndEquals("/MMType1") ||
           subtype.isNameAndEquals("/TrueType") || subtype.isNameAndEquals("/Type3");
}

// The /Differences entries: a code, then the names of it and the codes after it.
std::vector<std::pair<unsigned char, std::string>> differences_of(QPDFObjectHandle array) {
    std::vector<std::pair<unsigned char, std::string>> entries;
    long long code = 256;
    for (int i = 0, count = array.getArrayNItems(); i < count; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (item.isInteger()) {
            code = item.getIntValue();
        } else if (item.isName()) {
            if (code >= 0 && code < 256) {
                entries.emplace_back(static_cast<unsigned char>(code), name_text(item));
            }
            code += code < 256 ? 1 : 0;
        }
    }
    return entries;
}

// The bytes a map's entries hold, as counted against the document's map allowance.
std::uint64_t map_bytes(const CodeMap& map) {
    constexpr std::uint64_t ENTRY_BYTES = 48;
    std::uint64_t bytes = 0;
    for (const auto& [code, text] : map) {
        bytes += ENTRY_BYTES + text.size();
    }
    return bytes;
}

// A page found in the page tree with the resources it has or inherits.
struct LocatedPage {
    QPDFObjectHandle page;
    QPDFObjectHandle resources;
    // The same page object met earlier in the tree.
    bool repeated = false;
};

bool is_page_tree_node(QPDFObjectHandle node) {
    return node.isDictionary() && node.getKey("/Kids").isArray();
}

}  // namespace

void PdfReaderError::write_text(std::string& out) const {
    out += "PDF reader error: ";
    out += message_;
}

void PdfReaderError::write_debug(std::string& out) const {
    out += "PdfReaderError { message: ";
    write_quoted(out, message_);
    out += needs_password_ ? ", password: true }" : ", password: false }";
}

struct PdfReader::State {
    QPDF pdf;
    PdfReaderLimits limits;
    DocumentBudget budget;

    explicit State(PdfReaderLimits reader_limits)
        : limits(reader_limits), budget(reader_limits.document) {}

    // qpdf keeps every warning until asked for them: a damaged file would hold them all.
    void drop_warnings() { (void)pdf.getWarnings(); }

    // The leaves of the page tree in order, found on the first page lookup; a walk per page
    // would make a flat tree of n pages cost n² steps.
    std::optional<std::vector<LocatedPage>> leaves;
    // Each font object and each ToUnicode stream is read once, however many names and pages
    // use it.
    std::map<QPDFObjGen, std::shared_ptr<const FontInfo>> fonts_by_object;
    std::map<QPDFObjGen, std::shared_ptr<const CodeMap>> maps_by_stream;
    std::map<QPDFObjGen, std::shared_ptr<const PdfForm>> forms_by_object;
    std::set<const CodeMap*> charged_maps;

    Result<std::size_t> stored_page_count() {
        QPDFObjectHandle count = pdf.getRoot().getKey("/Pages").getKey("/Count");
        if (!count.isInteger() || count.getIntValue() < 0) {
            return std::unexpected(reader_error("the page tree has no page count"));
        }
        return static_cast<std::size_t>(count.getIntValue());
    }

    Result<std::vector<LocatedPage>*> page_leaves() {
        if (!leaves.has_value()) {
            const std::size_t count = RZ_TRY(stored_page_count());
            std::vector<LocatedPage> found;
            std::set<QPDFObjGen> visited;
            std::set<QPDFObjGen> pages_seen;
            RZ_TRY(collect_leaves(pdf.getRoot().getKey("/Pages"), QPDFObjectHandle::newDictionary(),
                                  0, count, visited, pages_seen, found));
            leaves = std::move(found);
        }
        return &*leaves;
    }

    Result<LocatedPage> locate(std::size_t index) {
        std::vector<LocatedPage>& found = *RZ_TRY(page_leaves());
        if (index >= found.size() || !found[index].page.isDictionary()) {
            return std::unexpected(reader_error(fmt::format("page {} not found", index + 1)));
        }
        return found[index];
    }

    // Descends at most limits.page_tree_depth levels, each node once (a node met again would
    // make the tree a loop), and stops once `page_count` leaves are found. A page object listed
    // again is marked as repeated.
    Result<void> collect_leaves(QPDFObjectHandle node, QPDFObjectHandle resources,
                                std::size_t depth, std::size_t page_count,
                                std::set<QPDFObjGen>& visited, std::set<QPDFObjGen>& pages_seen,
                                std::vector<LocatedPage>& found) {
        if (node.isDictionary() && node.getKey("/Resources").isDictionary()) {
            resources = node.getKey("/Resources");
        }
        if (!is_page_tree_node(node)) {
            const bool repeated = node.isIndirect() && !pages_seen.insert(node.getObjGen()).second;
            found.push_back({node, resources, repeated});
            return {};
        }
        if (depth == limits.page_tree_depth) {
            return std::unexpected(reader_error(
                fmt::format("page tree deeper than {} levels", limits.page_tree_depth)));
        }
        if (node.isIndirect() && !visited.insert(node.getObjGen()).second) {
            return std::unexpected(reader_error("the page tree contains itself"));
        }
        for (QPDFObjectHandle kid : node.getKey("/Kids").getArrayAsVector()) {
            if (found.size() == page_count) {
                break;
            }
            RZ_TRY(
                collect_leaves(kid, resources, depth + 1, page_count, visited, pages_seen, found));
        }
        return {};
    }

    // The code map of a ToUnicode stream, decoded and parsed once per document.
    Result<std::shared_ptr<const CodeMap>> to_unicode_map(QPDFObjectHandle stream) {
        const QPDFObjGen id = stream.getObjGen();
        if (const auto known = maps_by_stream.find(id); known != maps_by_stream.end()) {
            return known->second;
        }
        std::string program;
        RZ_TRY(append_decoded_stream(stream, program, limits.to_unicode_bytes, "ToUnicode map"));
        RZ_TRY(budget.spend_map(program.size()));
        auto map = std::make_shared<const CodeMap>(RZ_TRY(parse_to_unicode_cmap(program, budget)));
        maps_by_stream.emplace(id, map);
        return map;
    }

    // The text of a CID font's codes through its registered collection: a Type0 font named by a
    // predefined CMap whose descendant gives Adobe's Japan1, GB1, CNS1 or Korea1 as its
    // CIDSystemInfo. A shared map counts against the document's allowance once.
    Result<std::shared_ptr<const CodeMap>> collection_text(QPDFObjectHandle font) {
        QPDFObjectHandle encoding = font.getKey("/Encoding");
        QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
        if (!font.getKey("/Subtype").isNameAndEquals("/Type0") || !encoding.isName() ||
            !descendants.isArray() || descendants.getArrayNItems() < 1) {
            return nullptr;
        }
        QPDFObjectHandle system_info = descendants.getArrayItem(0).isDictionary()
                                           ? descendants.getArrayItem(0).getKey("/CIDSystemInfo")
                                           : QPDFObjectHandle::newNull();
        if (!system_info.isDictionary() || !system_info.getKey("/Registry").isString() ||
            !system_info.getKey("/Ordering").isString() ||
            system_info.getKey("/Registry").getUTF8Value() != "Adobe") {
            return nullptr;
        }
        std::shared_ptr<const CodeMap> map = registered_collection_text(
            system_info.getKey("/Ordering").getUTF8Value(), name_text(encoding));
        if (map != nullptr && charged_maps.insert(map.get()).second) {
            RZ_TRY(budget.spend_map(map_bytes(*map)));
        }
        return map;
    }

    // The text of a simple font's codes through its glyph names (simple_font_text.hpp). The
    // built-in encoding of an embedded Type 1 or CFF (Type1C) program is read only where the
    // font's own encoding gives no base.
    Result<std::shared_ptr<const SimpleFontText>> simple_font_glyph_text(QPDFObjectHandle font) {
        SimpleFontEncoding encoding;
        QPDFObjectHandle declared = font.getKey("/Encoding");
        if (declared.isName()) {
            encoding.base = name_text(declared);
        } else if (declared.isDictionary()) {
            encoding.dictionary = true;
            if (declared.getKey("/BaseEncoding").isName()) {
                encoding.base = name_text(declared.getKey("/BaseEncoding"));
            }
            if (declared.getKey("/Differences").isArray()) {
                encoding.differences = differences_of(declared.getKey("/Differences"));
            }
        }
        QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
        QPDFObjectHandle program = descriptor.isDictionary() ? descriptor.getKey("/FontFile")
                                                             : QPDFObjectHandle::newNull();
        QPDFObjectHandle compact = descriptor.isDictionary() ? descriptor.getKey("/FontFile3")
                                                             : QPDFObjectHandle::newNull();
        const bool known_base =
            encoding.base.has_value() && (base_encoding_names(*encoding.base) != nullptr ||
                                          encoding_of_description(*encoding.base).has_value());
        if (!known_base && program.isStream()) {
            std::size_t clear_text = TYPE1_CLEAR_TEXT_BYTES;
            long long length1 = 0;
            if (program.getDict().getKey("/Length1").getValueAsInt(length1) && length1 >= 0) {
                clear_text = std::min<std::size_t>(clear_text, static_cast<std::size_t>(length1));
            }
            RZ_TRY(budget.spend_map(clear_text));
            encoding.builtin = type1_builtin_encoding(decoded_prefix(program, clear_text));
        } else if (!known_base && compact.isStream() &&
                   compact.getDict().getKey("/Subtype").isNameAndEquals("/Type1C")) {
            const std::string cff = decoded_prefix(compact, CFF_PROGRAM_BYTES);
            RZ_TRY(budget.spend_map(cff.size()));
            encoding.builtin = cff_builtin_encoding(cff);
        }
        std::shared_ptr<const SimpleFontText> text = simple_font_text(encoding);
        if (text != nullptr) {
            RZ_TRY(budget.spend_map(sizeof(SimpleFontText)));
        }
        return text;
    }

    Result<std::shared_ptr<const FontInfo>> font_info(QPDFObjectHandle font) {
        const bool shared = font.isIndirect();
        if (shared) {
            if (const auto known = fonts_by_object.find(font.getObjGen());
                known != fonts_by_object.end()) {
                return known->second;
            }
        }
        auto info = std::make_shared<FontInfo>();
        QPDFObjectHandle to_unicode = font.getKey("/ToUnicode");
        if (to_unicode.isStream()) {
            info->to_unicode = RZ_TRY(to_unicode_map(to_unicode));
        }
        info->encoding = describe_encoding(font);
        if (info->encoding.has_value()) {
            RZ_TRY(budget.spend_map(info->encoding->size()));
        }
        const bool predefined_cmap = font.getKey("/Encoding").isName() &&
                                     !font.getKey("/Encoding").isNameAndEquals("/Identity-H") &&
                                     !font.getKey("/Encoding").isNameAndEquals("/Identity-V");
        info->widths = glyph_widths(font, predefined_cmap);
        RZ_TRY(budget.spend_map(info->widths->by_code.size() * 16));
        if (info->to_unicode == nullptr) {
            info->cid_text = RZ_TRY(collection_text(font));
        }
        if (info->to_unicode == nullptr && is_simple_font(font)) {
            info->glyph_text = RZ_TRY(simple_font_glyph_text(font));
        }
        std::shared_ptr<const FontInfo> result = std::move(info);
        if (shared) {
            fonts_by_object.emplace(font.getObjGen(), result);
        }
        return result;
    }

    Result<std::map<std::string, std::shared_ptr<const FontInfo>, std::less<>>> font_table(
        QPDFObjectHandle resources) {
        std::map<std::string, std::shared_ptr<const FontInfo>, std::less<>> fonts;
        QPDFObjectHandle entries = resources.getKey("/Font");
        if (!entries.isDictionary()) {
            return fonts;
        }
        for (const std::string& name : entries.getKeys()) {
            QPDFObjectHandle font = entries.getKey(name);
            if (font.isDictionary()) {
                fonts.emplace(name, RZ_TRY(font_info(font)));
            }
        }
        return fonts;
    }

    // The decoded data of content streams one after the other, each followed by a line break.
    // Past the document's allowance the document fails; past the page's limit only this content.
    Result<std::string> decoded_content(const std::vector<QPDFObjectHandle>& streams) {
        std::string data;
        for (QPDFObjectHandle stream : streams) {
            const std::size_t before = data.size();
            const std::uint64_t document_cap = before + budget.content_left();
            bool exceeded = false;
            Result<void> decoded = append_decoded_stream(
                stream, data, std::min(limits.page_content_bytes, document_cap), "page content",
                &exceeded);
            if (exceeded && document_cap < limits.page_content_bytes) {
                return std::unexpected(budget.content_exceeded());
            }
            RZ_TRY(std::move(decoded));
            RZ_TRY(budget.spend_content(data.size() - before));
            data += '\n';
        }
        return data;
    }

    // The content of a page or form drawn with `resources`: its fonts, its decoded streams, and
    // the forms it may draw.
    Result<PdfPageContent> content_of(const std::vector<QPDFObjectHandle>& streams,
                                      QPDFObjectHandle resources) {
        PdfPageContent content;
        content.fonts = RZ_TRY(font_table(resources));
        content.content = RZ_TRY(decoded_content(streams));
        content.form = [this, resources](std::string_view name) {
            return qpdf_guarded([&] { return read_form(resources, name); });
        };
        drop_warnings();
        return content;
    }

    // The form XObject `resources` name, read once per document where it has resources of its
    // own (else it draws with the drawer's, which may differ).
    Result<std::shared_ptr<const PdfForm>> read_form(QPDFObjectHandle resources,
                                                     std::string_view name) {
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        QPDFObjectHandle stream =
            xobjects.isDictionary() ? xobjects.getKey(std::string(name)) : QPDFObjectHandle();
        if (!stream.isStream() || !stream.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
            return nullptr;
        }
        QPDFObjectHandle own = stream.getDict().getKey("/Resources");
        const bool shared = own.isDictionary();
        if (shared) {
            if (const auto known = forms_by_object.find(stream.getObjGen());
                known != forms_by_object.end()) {
                return known->second;
            }
        }
        auto form = std::make_shared<PdfForm>();
        form->id = (static_cast<std::uint64_t>(stream.getObjectID()) << 16) +
                   static_cast<std::uint64_t>(stream.getGeneration());
        QPDFObjectHandle matrix = stream.getDict().getKey("/Matrix");
        if (matrix.isArray() && matrix.getArrayNItems() == 6) {
            std::array<double, 6> values{};
            bool numbers = true;
            for (int i = 0; i < 6; ++i) {
                numbers = numbers && matrix.getArrayItem(i).getValueAsNumber(values[i]);
            }
            if (numbers) {
                form->matrix = values;
            }
        }
        form->content = RZ_TRY(content_of({stream}, shared ? own : resources));
        std::shared_ptr<const PdfForm> result = std::move(form);
        if (shared) {
            forms_by_object.emplace(stream.getObjGen(), result);
        }
        return result;
    }

    Result<std::optional<PdfPageContent>> content(std::size_t index) {
        LocatedPage located = RZ_TRY(locate(index));
        if (located.repeated) {
            return std::nullopt;
        }
        std::vector<QPDFObjectHandle> streams;
        QPDFObjectHandle contents = located.page.getKey("/Contents");
        if (contents.isStream()) {
            streams.push_back(contents);
        } else if (contents.isArray()) {
            for (QPDFObjectHandle item : contents.getArrayAsVector()) {
                if (!item.isStream()) {
                    return std::unexpected(reader_error("page contents hold a non-stream"));
                }
                streams.push_back(item);
            }
        }
        if (streams.empty()) {
            return std::nullopt;
        }
        return RZ_TRY(content_of(streams, located.resources));
    }
};

PdfReader::PdfReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfReader::PdfReader(PdfReader&&) noexcept = default;
PdfReader& PdfReader::operator=(PdfReader&&) noexcept = default;
PdfReader::~PdfReader() = default;

Result<PdfReader> PdfReader::open_with(PdfReaderLimits limits,
                                       const std::function<void(QPDF&)>& process) {
    return qpdf_guarded([&]() -> Result<PdfReader> {
        auto state = std::make_unique<State>(limits);
        state->pdf.setSuppressWarnings(true);
        process(state->pdf);
        state->drop_warnings();
        return PdfReader(std::move(state));
    });
}

Result<PdfReader> PdfReader::open_file(const std::filesystem::path& path, PdfReaderLimits limits) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    limits.document = limits.document.scaled_to_file(error ? 0 : size);
    return open_with(limits, [&](QPDF& pdf) { pdf.processFile(path.c_str()); });
}

Result<PdfReader> PdfReader::open_memory(std::string_view bytes, PdfReaderLimits limits) {
    limits.document = limits.document.scaled_to_file(bytes.size());
    return open_with(
        limits, [&](QPDF& pdf) { pdf.processMemoryFile("memory", bytes.data(), bytes.size()); });
}

Result<std::size_t> PdfReader::page_count() {
    return qpdf_guarded(
        [&]() -> Result<std::size_t> { return RZ_TRY(state_->page_leaves())->size(); });
}

Result<std::optional<PdfPageContent>> PdfReader::page(std::size_t index) {
    return qpdf_guarded([&] { return state_->content(index); });
}

DocumentBudget& PdfReader::budget() {
    return state_->budget;
}

}  // namespace razuvod::rag
