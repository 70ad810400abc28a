// PDF text extraction over the documents of tests/fixtures/make_documents.py, read by qpdf.
#include "rag/ingest/pdf_text_extraction.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_stack/error_object.hpp"
#include "rag/ingest/pdf_reader.hpp"
#include "rag/ingest/pdf_text_replay.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {

void PrintTo(const PdfPage& page, std::ostream* out) {
    *out << "{\"" << page.text << "\", " << page.page_index << "}";
}

void PrintTo(const PdfText& text, std::ostream* out) {
    *out << "{" << ::testing::PrintToString(text.pages) << ", "
         << text.unreadable_pages.size() << " unreadable}";
}

namespace {

using test_support::ok;
using Pages = std::vector<PdfPage>;

const std::filesystem::path DOCUMENTS = std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "documents";

struct DocumentCase {
    const char* file;
    Pages pages;
};

TEST(ExtractPdfPages, ReplaysEachPagesTextOperationsThroughItsFonts) {
    const DocumentCase cases[] = {
        // The middle page holds only white space and line breaks.
        {"blank_middle.pdf", {{"Page one", 1}, {"Page three", 3}}},
        // Large TJ displacements set letters apart; T*, ' and " break the line; the missing
        // font decodes (A) without the ToUnicode map that made it Z.
        {"operators.pdf", {{"H e llo\nline\nquote\ndqZA", 1}}},
        // Word spaces from TJ displacements and from gaps past the glyph widths, none for a kern
        // or where the text has its own; lines moved down break.
        {"typeset.pdf",
         {{"This manual is for\nGNU Libtasn1.\ncommittee\nThe\ntwo words\nab\nend space", 1}}},
        // CID fonts without ToUnicode maps, read through their collection's published table.
        {"cid_japan1.pdf", {{"日本語\n日本語\n日本語", 1}}},
        {"to_unicode.pdf", {{"日本ABC語😀", 1}}},
        {"sjis_font.pdf", {{"日本語", 1}}},
        {"winansi.pdf", {{"café crème", 1}}},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ok(extract_with_pdf_reader(DOCUMENTS / c.file)), (PdfText{c.pages, {}}));
        EXPECT_EQ(ok(extract_pdf_pages(DOCUMENTS / c.file)), c.pages);
    }
}

// One page's Flate stream damaged (20 bytes inverted): that page is left out and named, the
// others are read, and the scan is not needed.
TEST(ExtractPdfPages, LeavesOutOnlyThePageWhoseContentCannotBeDecoded) {
    const PdfText text = ok(extract_pdf_text(DOCUMENTS / "damaged_page.pdf"));
    EXPECT_EQ(text.pages, (Pages{{"Page one", 1}, {"Page three", 3}}));
    ASSERT_EQ(text.unreadable_pages.size(), 1u);
    EXPECT_EQ(text.unreadable_pages[0].page_index, 2u);
    EXPECT_NE(text.unreadable_pages[0].message.find("cannot decode the page content"),
              std::string::npos)
        << text.unreadable_pages[0].message;
}

// Text a page draws through a form XObject, with the form's own fonts and matrix (50 units
// down, a line of its own), and that of the form it draws, whose drawing itself is refused.
TEST(ExtractPdfPages, ReadsTheTextOfFormsWhereThePageDrawsThem) {
    EXPECT_EQ(ok(extract_pdf_pages(DOCUMENTS / "form_xobject.pdf")),
              (Pages{{"Before\n日本\nNested\nAfter", 1}}));
}

// The text without its spaces and line breaks: pdftotext places spaces by its own measure of
// the gaps.
std::string without_spaces(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
    return text;
}

// pdftotext's text of the document, written beside it.
std::string oracle_text(const std::string& file) {
    std::ifstream in(DOCUMENTS / (file + ".pdftotext"), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ExtractPdfPages, ReadsSimpleFontsThroughTheirGlyphNamesAsPdftotextDoes) {
    const DocumentCase cases[] = {
        {"type1_ligatures.pdf", {{"specified Hoffmann file efficient flow", 1}}},
        // The same through a CFF program's encoding and charset, a ligature named in its own
        // string index.
        {"cff_ligatures.pdf", {{"first flow “quoted” effort", 1}}},
        {"differences.pdf", {{"Návod na použití č 😀 ffi a", 1}}},
        {"mac_roman.pdf", {{"café crème “quoted”", 1}}},
        {"symbol_font.pdf", {{"A ⇒ B ± C ∞ ∈ −", 1}}},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Pages pages = ok(extract_pdf_pages(DOCUMENTS / c.file));
        EXPECT_EQ(pages, c.pages);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(without_spaces(pages[0].text), without_spaces(oracle_text(c.file)));
    }
}

TEST(ExtractPdfPages, FallsBackToTheScanWhenTheReaderFails) {
    for (const char* file : {"deep_tree.pdf", "looping_tree.pdf", "damaged.pdf"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(extract_with_pdf_reader(DOCUMENTS / file).has_value());
        EXPECT_EQ(ok(extract_pdf_pages(DOCUMENTS / file)), (Pages{{"Hello", 1}}));
    }
}

TEST(ExtractPdfPages, AnImageOnlyDocumentHasNoPagesFromEitherMethod) {
    // The scan reads no Info dictionary and no metadata stream.
    EXPECT_EQ(ok(extract_with_pdf_reader(DOCUMENTS / "images_only.pdf")), PdfText{});
    EXPECT_EQ(ok(extract_by_paren_scan(DOCUMENTS / "images_only.pdf")), Pages{});
    EXPECT_EQ(ok(extract_pdf_pages(DOCUMENTS / "images_only.pdf")), Pages{});
    // Random bytes hold parentheses too, but nothing between them reads as text.
    EXPECT_EQ(ok(extract_pdf_pages(DOCUMENTS / "random_bytes.pdf")), Pages{});
}

TEST(ExtractPdfPages, AFileThatNeedsAPasswordFailsWithoutTheScan) {
    const Result<Pages> result = extract_pdf_pages(DOCUMENTS / "password.pdf");
    ASSERT_FALSE(result.has_value());
    const auto* error = downcast<PdfReaderError>(result.error().error());
    ASSERT_NE(error, nullptr) << result.error().debug_string();
    EXPECT_TRUE(error->needs_password());
}

TEST(ExtractPdfPages, AFlateBombEndsTheReaderAtItsCap) {
    const PdfText primary = ok(extract_with_pdf_reader(DOCUMENTS / "flate_bomb.pdf"));
    EXPECT_TRUE(primary.pages.empty());
    ASSERT_EQ(primary.unreadable_pages.size(), 1u);
    EXPECT_NE(primary.unreadable_pages[0].message.find("64 MiB"), std::string::npos)
        << primary.unreadable_pages[0].message;
    // The scan only sees the compressed bytes.
    for (const PdfPage& page : ok(extract_pdf_pages(DOCUMENTS / "flate_bomb.pdf"))) {
        EXPECT_EQ(page.text.find("Bomb"), std::string::npos);
    }
}

TEST(PdfReader, EndsAtTheLimitsOfToUnicodeMapsAndPageTreeDepth) {
    PdfReader small_maps = ok(PdfReader::open_file(DOCUMENTS / "to_unicode.pdf",
                                                   PdfReaderLimits{.to_unicode_bytes = 64}));
    const PdfText small = ok(extract_pages(small_maps, "to_unicode.pdf"));
    EXPECT_TRUE(small.pages.empty());
    ASSERT_EQ(small.unreadable_pages.size(), 1u);
    EXPECT_NE(small.unreadable_pages[0].message.find("ToUnicode map passes"), std::string::npos)
        << small.unreadable_pages[0].message;
    PdfReader deep = ok(
        PdfReader::open_file(DOCUMENTS / "deep_tree.pdf", PdfReaderLimits{.page_tree_depth = 20}));
    EXPECT_EQ(ok(extract_pages(deep, "deep_tree.pdf")).pages, (Pages{{"Hello", 1}}));
}

TEST(ExtractByParenScan, ReadsTheFileAndFailsOnlyWhenItCannot) {
    EXPECT_EQ(ok(extract_by_paren_scan(DOCUMENTS / "damaged.pdf")), (Pages{{"Hello", 1}}));
    const test_support::TempDir dir("paren-scan");
    EXPECT_FALSE(extract_by_paren_scan(dir.path() / "missing.pdf").has_value());
    EXPECT_FALSE(extract_pdf_pages(dir.path() / "missing.pdf").has_value());
}

using FormTable = std::map<std::string, std::shared_ptr<const PdfForm>, std::less<>>;

// Content whose `Do` draws the forms of the table by name.
PdfPageContent drawing(std::string content, FormTable forms) {
    PdfPageContent drawer;
    drawer.content = std::move(content);
    drawer.form = [forms = std::move(forms)](
                      std::string_view name) -> Result<std::shared_ptr<const PdfForm>> {
        const auto found = forms.find(name);
        return found == forms.end() ? nullptr : found->second;
    };
    return drawer;
}

// Forms 1 to 40, each with the content `shown` followed by `draws`, whose /N is the next form.
PdfPageContent chain_of_forms(std::string_view shown, std::string_view draws) {
    std::shared_ptr<const PdfForm> next;
    for (std::uint64_t id = 40; id >= 1; --id) {
        auto form = std::make_shared<PdfForm>();
        form->id = id;
        form->content = drawing(std::string(shown) + std::string(draws),
                                next != nullptr ? FormTable{{"/N", next}} : FormTable{});
        next = std::move(form);
    }
    return drawing("/N Do", {{"/N", next}});
}

// A form that draws itself is refused, a chain of forms is read MAX_FORM_DEPTH deep, and forms
// that each draw the next ten times end at the document's allowance of content objects.
TEST(ReplayText, BoundsTheFormsItDraws) {
    auto looping = std::make_shared<PdfForm>();
    looping->id = 7;
    looping->content.content = "(a) Tj /Self Do";
    looping->content.form =
        [looping = std::weak_ptr<const PdfForm>(looping)](
            std::string_view) -> Result<std::shared_ptr<const PdfForm>> { return looping.lock(); };
    DocumentBudget once;
    EXPECT_EQ(ok(replay_text(drawing("/Self Do (b) Tj", {{"/Self", looping}}), once)), "ab");

    DocumentBudget deep;
    EXPECT_EQ(ok(replay_text(chain_of_forms("(x) Tj", " /N Do"), deep)),
              std::string(MAX_FORM_DEPTH, 'x'));

    std::string ten_draws;
    for (int i = 0; i < 10; ++i) {
        ten_draws += " /N Do";
    }
    DocumentBudget fanned(DocumentLimits{.content_objects = 100'000});
    const Result<std::string> fan = replay_text(chain_of_forms("(y) Tj", ten_draws), fanned);
    ASSERT_FALSE(fan.has_value());
    EXPECT_TRUE(is_document_limit_error(fan.error())) << fan.error().to_string();
}

struct ScanCase {
    const char* name;
    std::string bytes;
    Pages pages;
};

TEST(ScanParenLiterals, KeepsNestingTakesEscapesLiterallyAndJoinsWithASpace) {
    const ScanCase cases[] = {
        {"nested", "(a(b)c)", {{"a(b)c", 1}}},
        {"escaped close", "(a\\)b)", {{"a)b", 1}}},
        {"escapes not interpreted", "(\\n\\101)", {{"n101", 1}}},
        {"unclosed takes the rest", "(x) (tail (of file", {{"x tail (of file", 1}}},
        {"trimmed and joined", "( one )\n(\ttwo\n)", {{"one two", 1}}},
        {"blank fragments dropped", "(  ) (\\n) ()", {{"n", 1}}},
        {"utf-16 fragment", std::string("(\xFE\xFF\0H\0i)", 8), {{"Hi", 1}}},
        {"hex strings unread", "<48656C6C6F> Tj", {}},
        {"binary literals dropped",
         std::string("(\x89PNG\x0D\x0A\x1A) (\xFF\xD8\xFF\xE0) (\x01\x02) (kept)", 34),
         {{"kept", 1}}},
        {"nothing", "", {}},
        {"form feeds part words", "(one\ftwo) (\fthree\f) (\f)", {{"one two three", 1}}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan_paren_literals(c.bytes, c.name), c.pages);
    }
}

TEST(ScanContentStreamLiterals, ReadsOnlyTheLiteralsOfContentStreams) {
    const ScanCase cases[] = {
        {"a stream", "1 0 obj << /Length 9 >>\nstream\n(in) Tj\nendstream endobj", {{"in", 1}}},
        {"outside streams", "(info) 1 0 obj\nstream\r\n(in)\nendstream (after)", {{"in", 1}}},
        {"a stream without its end", "<< >> stream\n(tail", {{"tail", 1}}},
        {"metadata streams",
         "1 0 obj << /Type /Metadata /Subtype /XML >> stream\n(xmp) endstream endobj "
         "2 0 obj << /Length 4 >> stream\n(page) endstream endobj",
         {{"page", 1}}},
        {"the keyword inside a word", "upstreamed (no) endstream", {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan_content_stream_literals(c.bytes, c.name), c.pages);
    }
}

}  // namespace
}  // namespace razuvod::rag
