#include "rag/ingest/pdf_reader.hpp"

// No use of qpdf's deprecated PointerHolder: its headers stay quiet.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "rag/ingest/to_unicode_cmap.hpp"

namespace razuvod::rag {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;
// The text operators take at most three operands; older ones are dropped, so a long run of
// operands without an operator takes no memory.
constexpr std::size_t KEPT_OPERANDS = 8;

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

ErrorStack reader_error(std::string message, bool needs_password = false,
                        Location where = std::source_location::current()) {
    return ErrorStack::create(PdfReaderError(std::move(message), needs_password), where);
}

// Runs a qpdf operation; every exception becomes the reader's error.
template <class F>
auto guarded(F&& operation, Location where = std::source_location::current())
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
Result<void> append_decoded(QPDFObjectHandle stream, std::string& out, std::uint64_t limit,
                            std::string_view what) {
    CappedBuffer buffer(out, limit);
    bool filtered = false;
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&buffer, &filtered, 0, qpdf_dl_generalized, true, false);
    } catch (const LimitExceeded&) {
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

Result<FontInfo> font_info(QPDFObjectHandle font, const PdfReaderLimits& limits) {
    FontInfo info;
    QPDFObjectHandle to_unicode = font.getKey("/ToUnicode");
    if (to_unicode.isStream()) {
        std::string program;
        RZ_TRY(append_decoded(to_unicode, program, limits.to_unicode_bytes, "ToUnicode map"));
        info.to_unicode = RZ_TRY(parse_to_unicode_cmap(program));
    }
    info.encoding = describe_encoding(font);
    return info;
}

Result<std::map<std::string, FontInfo>> font_table(QPDFObjectHandle resources,
                                                   const PdfReaderLimits& limits) {
    std::map<std::string, FontInfo> fonts;
    QPDFObjectHandle entries = resources.getKey("/Font");
    if (!entries.isDictionary()) {
        return fonts;
    }
    for (const std::string& name : entries.getKeys()) {
        QPDFObjectHandle font = entries.getKey(name);
        if (font.isDictionary()) {
            fonts.emplace(name, RZ_TRY(font_info(font, limits)));
        }
    }
    return fonts;
}

// Turns the parsed content into the text operations, as they come.
class TextOperationCollector final : public QPDFObjectHandle::ParserCallbacks {
  public:
    using QPDFObjectHandle::ParserCallbacks::handleObject;

    void handleObject(QPDFObjectHandle object, size_t, size_t) override {
        if (!object.isOperator()) {
            if (operands_.size() == KEPT_OPERANDS) {
                operands_.erase(operands_.begin());
            }
            operands_.push_back(std::move(object));
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "Tf" && operands_.size() >= 2 && operands_[operands_.size() - 2].isName()) {
            add(PdfTextOperation::Kind::SelectFont, operands_[operands_.size() - 2].getName());
        } else if (op == "T*") {
            add(PdfTextOperation::Kind::NextLine, {});
        } else if (op == "Tj") {
            show_last_string();
        } else if (op == "'" || op == "\"") {
            add(PdfTextOperation::Kind::NextLine, {});
            show_last_string();
        } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
            for (QPDFObjectHandle element : operands_.back().getArrayAsVector()) {
                if (element.isString()) {
                    add(PdfTextOperation::Kind::ShowText, element.getStringValue());
                }
            }
        }
        operands_.clear();
    }

    void handleEOF() override {}

    std::vector<PdfTextOperation> take() { return std::move(operations_); }

  private:
    void add(PdfTextOperation::Kind kind, std::string operand) {
        operations_.push_back({kind, std::move(operand)});
    }
    void show_last_string() {
        if (!operands_.empty() && operands_.back().isString()) {
            add(PdfTextOperation::Kind::ShowText, operands_.back().getStringValue());
        }
    }

    std::vector<QPDFObjectHandle> operands_;
    std::vector<PdfTextOperation> operations_;
};

// A page found in the page tree with the resources it has or inherits.
struct LocatedPage {
    QPDFObjectHandle page;
    QPDFObjectHandle resources;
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

    // qpdf keeps every warning until asked for them: a damaged file would hold them all.
    void drop_warnings() { (void)pdf.getWarnings(); }

    // The leaves of the page tree in order, found on the first page lookup; a walk per page
    // would make a flat tree of n pages cost n² steps.
    std::optional<std::vector<LocatedPage>> leaves;

    Result<std::size_t> page_count() {
        QPDFObjectHandle count = pdf.getRoot().getKey("/Pages").getKey("/Count");
        if (!count.isInteger() || count.getIntValue() < 0) {
            return std::unexpected(reader_error("the page tree has no page count"));
        }
        return static_cast<std::size_t>(count.getIntValue());
    }

    Result<LocatedPage> locate(std::size_t index) {
        if (!leaves.has_value()) {
            const std::size_t count = RZ_TRY(page_count());
            std::vector<LocatedPage> found;
            std::set<QPDFObjGen> visited;
            RZ_TRY(collect_leaves(pdf.getRoot().getKey("/Pages"), QPDFObjectHandle::newDictionary(),
                                  0, count, visited, found));
            leaves = std::move(found);
        }
        if (index >= leaves->size() || !(*leaves)[index].page.isDictionary()) {
            return std::unexpected(reader_error(fmt::format("page {} not found", index + 1)));
        }
        return (*leaves)[index];
    }

    // Descends at most limits.page_tree_depth levels, each node once (a node met again would
    // make the tree a loop), and stops once `page_count` leaves are found.
    Result<void> collect_leaves(QPDFObjectHandle node, QPDFObjectHandle resources,
                                std::size_t depth, std::size_t page_count,
                                std::set<QPDFObjGen>& visited, std::vector<LocatedPage>& found) {
        if (node.isDictionary() && node.getKey("/Resources").isDictionary()) {
            resources = node.getKey("/Resources");
        }
        if (!is_page_tree_node(node)) {
            found.push_back({node, resources});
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
            RZ_TRY(collect_leaves(kid, resources, depth + 1, page_count, visited, found));
        }
        return {};
    }

    Result<std::optional<PdfPageContent>> content(std::size_t index) {
        LocatedPage located = RZ_TRY(locate(index));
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
        PdfPageContent page;
        page.fonts = RZ_TRY(font_table(located.resources, limits));
        std::string data;
        for (QPDFObjectHandle stream : streams) {
            RZ_TRY(append_decoded(stream, data, limits.page_content_bytes, "page content"));
            data += '\n';
        }
        TextOperationCollector collector;
        QPDFObjectHandle parsed = pdf.newStream(data);
        data.clear();
        QPDFObjectHandle::parseContentStream(parsed, &collector);
        // The stream stays in the document's object table: only its data are let go.
        parsed.replaceStreamData(std::string(), QPDFObjectHandle::newNull(),
                                 QPDFObjectHandle::newNull());
        page.operations = collector.take();
        drop_warnings();
        return page;
    }
};

PdfReader::PdfReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfReader::PdfReader(PdfReader&&) noexcept = default;
PdfReader& PdfReader::operator=(PdfReader&&) noexcept = default;
PdfReader::~PdfReader() = default;

Result<PdfReader> PdfReader::open_with(PdfReaderLimits limits,
                                       const std::function<void(QPDF&)>& process) {
    return guarded([&]() -> Result<PdfReader> {
        auto state = std::make_unique<State>();
        state->limits = limits;
        state->pdf.setSuppressWarnings(true);
        process(state->pdf);
        state->drop_warnings();
        return PdfReader(std::move(state));
    });
}

Result<PdfReader> PdfReader::open_file(const std::filesystem::path& path, PdfReaderLimits limits) {
    return open_with(limits, [&](QPDF& pdf) { pdf.processFile(path.c_str()); });
}

Result<PdfReader> PdfReader::open_memory(std::string_view bytes, PdfReaderLimits limits) {
    return open_with(
        limits, [&](QPDF& pdf) { pdf.processMemoryFile("memory", bytes.data(), bytes.size()); });
}

Result<std::size_t> PdfReader::page_count() {
    return guarded([&] { return state_->page_count(); });
}

Result<std::optional<PdfPageContent>> PdfReader::page(std::size_t index) {
    return guarded([&] { return state_->content(index); });
}

}  // namespace razuvod::rag
