// DOCX text extraction: the substring scan on XML texts, the table texts, and the container on
// the files of tests/fixtures/make_docx_documents.py.
#include "rag/ingest/docx/docx_extraction.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rag/ingest/docx/docx_container.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"

namespace razuvod::rag::ingest {

// GoogleTest finds PrintTo through the namespace of its argument, so both printers stand in the
// namespace of DocxTable and not in the unnamed one below. Cells are quoted so that blank ones
// stay visible, as in {table 1 title "Title" rows ["A""B"]}.
void PrintTo(const DocxTable& table, std::ostream* out) {
    *out << "{table " << table.table_index << " title \"" << table.title.value_or("(none)")
         << "\" rows";
    for (const auto& row : table.rows) {
        *out << " [";
        for (const std::string& cell : row) {
            *out << "\"" << cell << "\"";
        }
        *out << "]";
    }
    *out << "}";
}

// Gives one line such as paragraphs "One" "Two" {table 1 ...}, so a failed comparison shows the
// whole content rather than raw bytes.
void PrintTo(const DocxContent& content, std::ostream* out) {
    *out << "paragraphs";
    for (const std::string& paragraph : content.paragraphs) {
        *out << " \"" << paragraph << "\"";
    }
    for (const DocxTable& table : content.tables) {
        *out << " ";
        PrintTo(table, out);
    }
}

namespace {

using test_support::ok;
using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

const std::filesystem::path DOCX = std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "documents/docx";

// The text goes in as it is, without escaping, so a caller must pass valid XML text. An empty text
// still gives a complete paragraph with an empty text element.
std::string paragraph(std::string_view text) {
    return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// A cell with its properties (such as a <w:vMerge>) and one paragraph of text.
std::string cell(std::string_view text, std::string_view properties = "") {
    return "<w:tc><w:tcPr>" + std::string(properties) + "</w:tcPr>" + paragraph(text) + "</w:tc>";
}

std::string row(std::initializer_list<std::string> cells) {
    // The <w:trPr/> begins like <w:tr>, as <w:tcPr> does like <w:tc> and <w:tblPr/> like <w:tbl>.
    // The built tables therefore put such look-alike tags in the way of a scan that goes by the
    // start of a tag.
    std::string out = "<w:tr><w:trPr/>";
    for (const std::string& c : cells) {
        out += c;
    }
    return out + "</w:tr>";
}

std::string table(std::initializer_list<std::string> rows) {
    std::string out = "<w:tbl><w:tblPr/><w:tblGrid/>";
    for (const std::string& r : rows) {
        out += r;
    }
    return out + "</w:tbl>";
}

std::string body(std::string_view content) {
    // The <w:pgSz> at the end begins like <w:p> and has no </w:p> after it, so each body also
    // checks that such a tag adds no paragraph.
    return "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>" + std::string(content) +
           "<w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr></w:body></w:document>";
}

const std::string RESTART = "<w:vMerge w:val=\"restart\"/>";
// A vMerge without a value means continue; one case below writes the value out and expects the
// same result.
const std::string CONTINUE = "<w:vMerge/>";

TEST(ExtractRunText, JoinsTextElementsWithOneSpaceAndDecodesEachEntityOnce) {
    // Decoding must be a single pass: replacing &amp; first and &lt; afterwards would turn
    // &amp;lt; into <. The joining space goes between any two elements, even within a word or
    // beside an empty one: "a", "" and "b" give a and b with two spaces between. A missing end
    // stops the scan and keeps what was read.
    const struct {
        const char* name;
        std::string fragment;
        std::string text;
    } cases[] = {
        {"a word split over two runs",
         "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:rPr/><w:t>lo</w:t></w:r></w:p>", "Hel lo"},
        {"an escaped entity decoded once", "<w:t>a &amp;lt; b</w:t>", "a &lt; b"},
        {"a numeric reference kept", "<w:t>&#12354;&#x3042;</w:t>", "&#12354;&#x3042;"},
        {"the five predefined entities", "<w:t>&amp;&lt;&gt;&quot;&apos;&nbsp;</w:t>",
         "&<>\"'&nbsp;"},
        {"attributes and their spacing kept",
         "<w:t xml:space=\"preserve\"> a </w:t><w:t\nx=\"1\">b</w:t>", " a  b"},
        {"tab, break, table, cell and row tags add nothing",
         "<w:tab/><w:br/><w:tbl><w:tr><w:tc><w:t>x</w:t></w:tc></w:tr></w:tbl>", "x"},
        {"an empty element still parts its neighbours", "<w:t>a</w:t><w:t></w:t><w:t>b</w:t>",
         "a  b"},
        {"a start at the very end", "<w:t>a</w:t><w:t", "a"},
        {"an element without its end", "<w:t>a</w:t><w:t>b", "a"},
        {"a tag without its '>'", "<w:t>a</w:t><w:t ", "a"},
        {"no text element", "<w:r><w:fldChar/></w:r>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_run_text(c.fragment), c.text);
    }
}

TEST(ExtractStructuredContent, ReadsParagraphsAndTablesInDocumentOrder) {
    const std::string two_by_two =
        table({row({cell("A"), cell("B")}), row({cell("1"), cell("2")})});
    // The title is carried along the scan: a non-empty paragraph replaces it and a table reads it
    // without using it up, so two tables in a row share it. A continued cell takes the text of the
    // row above after that row was filled, which is how "Team" reaches the third row. Blank rows
    // go after merging, and a table left without rows is dropped before it takes an index.
    const struct {
        const char* name;
        std::string xml;
        DocxContent content;
    } cases[] = {
        {"an empty paragraph between two",
         body(paragraph("One") + "<w:p><w:r><w:t> \u3000</w:t></w:r></w:p>" + paragraph("Two")),
         {{"One", "Two"}, {}}},
        {"paragraph texts trimmed of Unicode white space",
         body(paragraph("\u3000 会議 \n")),
         {{"会議"}, {}}},
        {"two tables after one paragraph share its title",
         body(paragraph("Title") + two_by_two + two_by_two),
         {{"Title"},
          {{{{"A", "B"}, {"1", "2"}}, "Title", 1}, {{{"A", "B"}, {"1", "2"}}, "Title", 2}}}},
        {"the title is the last non-empty paragraph before the table",
         body(paragraph("First") + paragraph("Second") + paragraph("") + two_by_two),
         {{"First", "Second"}, {{{{"A", "B"}, {"1", "2"}}, "Second", 1}}}},
        {"a table before any paragraph has no title",
         body(two_by_two + paragraph("After")),
         {{"After"}, {{{{"A", "B"}, {"1", "2"}}, std::nullopt, 1}}}},
        {"a continued merge repeats the text above, under an empty cell stays empty",
         body(table({row({cell("Name"), cell("Team", RESTART), cell("")}),
                     row({cell("Ann"), cell("", CONTINUE), cell("", CONTINUE)}),
                     row({cell("Bob"), cell("", "<w:vMerge w:val=\"continue\"/>"), cell("x")})})),
         {{},
          {{{{"Name", "Team", ""}, {"Ann", "Team", ""}, {"Bob", "Team", "x"}}, std::nullopt, 1}}}},
        {"a restarted merge keeps its own empty text",
         body(table({row({cell("Top")}), row({cell("", RESTART)}), row({cell("Next")})})),
         {{}, {{{{"Top"}, {"Next"}}, std::nullopt, 1}}}},
        {"blank rows are dropped; a blank table uses up no index",
         body(table({row({cell(" "), cell("")})}) +
              table({row({cell("")}), row({cell("kept"), cell("")})})),
         {{}, {{{{"kept", ""}}, std::nullopt, 1}}}},
        {"rows may differ in length",
         body(table({row({cell("a")}), row({cell("b"), cell("c"), cell("d")})})),
         {{}, {{{{"a"}, {"b", "c", "d"}}, std::nullopt, 1}}}},
        {"paragraphs inside cells are read only as the cells' text",
         body(table({row({"<w:tc>" + paragraph("x") + paragraph("y") + "</w:tc>"})})),
         {{}, {{{{"x y"}}, std::nullopt, 1}}}},
        {"without a body the whole text is scanned", paragraph("Loose"), {{"Loose"}, {}}},
        {"a body tag without its '>' scans the whole text",
         paragraph("Before") + "<w:body",
         {{"Before"}, {}}},
        {"a paragraph without its end stops the scan",
         body(paragraph("Kept") + "<w:p><w:r><w:t>Lost</w:t></w:r>"),
         {{"Kept"}, {}}},
        {"a table without its end stops the scan",
         body(paragraph("Kept") + "<w:tbl>" + row({cell("Lost")}) + paragraph("Lost too")),
         {{"Kept"}, {}}},
        {"a row without its end ends the rows",
         body(table({row({cell("a")}), "<w:tr>" + cell("b")})),
         {{}, {{{{"a"}}, std::nullopt, 1}}}},
        {"a stray tag starting with <w:p opens a paragraph up to the next end",
         body("<w:proofErr/><w:r><w:t>Run</w:t></w:r></w:p>" + paragraph("Next")),
         {{"Run", "Next"}, {}}},
        {"a self-closing empty paragraph before a table leaves the table whole",
         body(paragraph("Title") + "<w:p/><w:p w:rsidR=\"00A1\"/>" + two_by_two),
         {{"Title"}, {{{{"A", "B"}, {"1", "2"}}, "Title", 1}}}},
        {"nothing at all", "", {}},
    };
    // Damaged inputs are unwrapped like the others: a missing end tag shortens the content and is
    // no error. A self-closing <w:p/> must not open a paragraph, because the next </w:p> lies
    // inside the table's first cell and the table would be swallowed up to there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(extract_structured_content(c.xml)), c.content);
    }
}

// Title and index are fixed because the texts compared below contain neither.
DocxTable table_of(Rows rows) {
    return DocxTable{.rows = std::move(rows), .title = std::nullopt, .table_index = 1};
}

TEST(LinearizeTable, NamesEachCellByItsColumn) {
    using enum DocxTableHeaderMode;
    // The configuration is the row limit, the column limit and the header mode. The header counts
    // as a row, so {2, 1} just admits a header and one data row. A header row gives names and no
    // text of its own; without one, the first row is data and columns are named by position. Blank
    // cells are left out.
    const struct {
        const char* name;
        Rows rows;
        DocxTableConfig config;
        Texts texts;
    } cases[] = {
        {"a header row always",
         {{"Name", "Age"}, {"Ann", "30"}},
         {10, 10, Always},
         {"Name: Ann | Age: 30"}},
        {"a header row by its look",
         {{"Name", "Age"}, {"Ann", "30"}, {"Bob", ""}},
         {10, 10, Auto},
         {"Name: Ann | Age: 30", "Name: Bob"}},
        {"one blank cell still looks like a header",
         {{"Name", "", "Age"}, {"Ann", "x", "30"}},
         {10, 10, Auto},
         {"Name: Ann | 列2: x | Age: 30"}},
        {"two blank cells are no header",
         {{"Name", "", ""}, {"Ann", "x", "30"}},
         {10, 10, Auto},
         {"列1: Name", "列1: Ann | 列2: x | 列3: 30"}},
        {"never a header",
         {{"Name", "Age"}, {"Ann", "30"}},
         {10, 10, Never},
         {"列1: Name | 列2: Age", "列1: Ann | 列2: 30"}},
        {"extra columns get generated names up to max_columns",
         {{"Name"}, {"Ann", "30", "Tokyo", "dropped"}},
         {10, 3, Always},
         {"Name: Ann | 列2: 30 | 列3: Tokyo"}},
        {"a row with cells only past max_columns emits nothing",
         {{"Name", "Age"}, {"", "", "late"}, {"Ann"}},
         {10, 2, Always},
         {"Name: Ann"}},
        {"exactly max_rows rows", {{"Name"}, {"Ann"}}, {2, 1, Always}, {"Name: Ann"}},
        {"one row gives the plain text", {{"Name", "Age"}}, {10, 10, Always}, {"Name Age"}},
        {"more rows than max_rows give the plain text",
         {{"Name", "Age"}, {"Ann", "30"}, {"Bob"}},
         {2, 10, Always},
         {"Name Age\nAnn 30\nBob"}},
        {"no columns allowed gives the plain text",
         {{"Name"}, {"Ann"}},
         {10, 0, Always},
         {"Name\nAnn"}},
        {"a blank table gives nothing", {{" "}}, {10, 10, Auto}, {}},
    };
    // Where the cells cannot be named, the result is one text for the whole table instead of one
    // for each row. That form ignores the column limit: with 0 columns allowed, "Name" and "Ann"
    // still appear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(linearize_table(table_of(c.rows), c.config)), c.texts);
    }
}

TEST(ExtractStructuredContent, CountsEveryCopyOfATextAgainstTheBudget) {
    // "Title", then "abc" continued over two more rows and "Title" again as the table's title.
    const std::string xml =
        body(paragraph("Title") + "<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/>" +
             "</w:tcPr>" + paragraph("abc") + "</w:tc></w:tr>" +
             "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr>" +
             "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>");
    // 5 bytes for the paragraph, 3 times 3 for "abc" and 5 for the table's title make 19, so this
    // budget is just enough and one byte less must fail.
    DocumentBudget enough(DocumentLimits{.text_bytes = 19});
    EXPECT_EQ(ok(extract_structured_content(xml, enough)).tables.at(0).rows.size(), 3u);
    DocumentBudget short_by_one(DocumentLimits{.text_bytes = 18});
    const Result<DocxContent> cut = extract_structured_content(xml, short_by_one);
    ASSERT_FALSE(cut.has_value());
    // The failure must be recognizable as a reached limit, not only as some error.
    EXPECT_TRUE(is_document_limit_error(cut.error()));

    // Row texts repeat the column names.
    const DocxTable table = table_of({{"Name", "Age"}, {"Ann", "30"}});
    // The values "Ann" and "30" are 5 bytes and would fit, but the text "Name: Ann | Age: 30" has
    // 19, so the repeated names break the limit of 10.
    DocumentBudget rows(DocumentLimits{.text_bytes = 10});
    EXPECT_FALSE(linearize_table(table, {10, 10, DocxTableHeaderMode::Always}, rows).has_value());
}

TEST(TablePlainText, JoinsNonBlankCellsBySpacesAndRowsByLineFeeds) {
    // Cells are trimmed before they are joined, and the row holding only an ideographic and a
    // plain space leaves no empty line between the others.
    EXPECT_EQ(table_plain_text(table_of({{" a ", "", "b"}, {"\u3000", " "}, {"c"}})), "a b\nc");
    // A table without text gives no value rather than an empty string, whether its cells are
    // blank, its row has no cells or it has no rows.
    EXPECT_EQ(table_plain_text(table_of({{" "}, {}})), std::nullopt);
    EXPECT_EQ(table_plain_text(table_of({})), std::nullopt);
}

TEST(ExtractDocxContent, ReadsADocumentWrittenByAWordProcessingLibrary) {
    const DocxContent content = ok(extract_docx_content(DOCX / "meeting.docx"));
    EXPECT_EQ(content.paragraphs, (Texts{"議事録", "出席者", "以上"}));
    // Stops here on another count, since the next line takes the first table by index.
    ASSERT_EQ(content.tables.size(), 1u);
    const DocxTable& table = content.tables[0];
    EXPECT_EQ(table,
              (DocxTable{{{"名前", "担当"}, {"田中", "議事"}, {"佐藤", "議事"}}, "出席者", 1}));
    // Auto takes the first row as the header, so three rows give two texts.
    EXPECT_EQ(ok(linearize_table(table, {10, 10, DocxTableHeaderMode::Auto})),
              (Texts{"名前: 田中 | 担当: 議事", "名前: 佐藤 | 担当: 議事"}));
}

TEST(ExtractDocxContent, FailsForWhatIsNoReadableDocxContainer) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"missing.docx", "No such file"},
        {"not_a_zip.docx", "Not a zip archive"},
        {"no_document.docx", "no \"word/document.xml\""},
        {"not_utf8.docx", "not valid UTF-8"},
        // 129 MiB inflated from 130 KiB: refused at the limit as it is read.
        {"bomb.docx", "larger than the 128 MiB limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Result<DocxContent> result = extract_docx_content(DOCX / c.file);
        ASSERT_FALSE(result.has_value());
        // Only a fragment is looked for, so the wording around it, such as a path, does not
        // matter.
        EXPECT_NE(result.error().to_string().find(c.message), std::string::npos)
            << result.error().to_string();
    }
}

TEST(ReadDocxDocumentXml, CountsTheLimitInInflatedBytesAlsoFromMemory) {
    // Binary mode keeps the archive's bytes unchanged on platforms that translate line ends.
    std::ifstream file(DOCX / "meeting.docx", std::ios::binary);
    // The empty braces make a default iterator, which marks the end of the stream.
    const std::string archive{std::istreambuf_iterator<char>(file), {}};
    const std::string xml =
        ok(read_docx_document_xml_from_memory(archive, DOCX_DOCUMENT_LIMIT_BYTES));
    EXPECT_EQ(ok(read_docx_document_xml(DOCX / "meeting.docx", DOCX_DOCUMENT_LIMIT_BYTES)), xml);
    // The limit is inclusive: a document of exactly that many bytes passes, and a limit one byte
    // lower refuses it. xml is the inflated text, so its size is what the limit is measured
    // against.
    EXPECT_EQ(ok(read_docx_document_xml_from_memory(archive, xml.size())), xml);
    EXPECT_FALSE(read_docx_document_xml_from_memory(archive, xml.size() - 1).has_value());
}

}  // namespace
}  // namespace razuvod::rag::ingest
