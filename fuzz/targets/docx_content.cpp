// The scan of a DOCX main document part for paragraphs and tables, and each table's row texts.
// Paragraphs come out trimmed and non-empty, kept tables numbered from 1 with a non-empty cell in
// every row, and a table gives at most one text per row.
#include "fuzz_support.hpp"
#include "rag/ingest/docx/docx_extraction.hpp"
#include "utf8/white_space.hpp"

namespace {

using razuvod::fuzz::fail;
using namespace razuvod::rag::ingest;

bool is_trimmed_text(std::string_view text) {
    return !text.empty() && razuvod::utf8::trim_white_space(text) == text;
}

void check_table(const DocxTable& table, std::size_t position) {
    if (table.table_index != position + 1 || table.rows.empty()) {
        fail("a kept table is misnumbered or has no rows");
    }
    for (const auto& row : table.rows) {
        bool any = false;
        for (const std::string& cell : row) {
            any = any || !cell.empty();
        }
        if (!any) {
            fail("a kept row has only empty cells");
        }
    }
    for (const DocxTableHeaderMode mode :
         {DocxTableHeaderMode::Always, DocxTableHeaderMode::Auto, DocxTableHeaderMode::Never}) {
        if (linearize_table(table, {64, 8, mode}).size() > table.rows.size()) {
            fail("more row texts than rows");
        }
    }
    if (!table_plain_text(table).has_value()) {
        fail("a kept table has no plain text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DocxContent content = extract_structured_content(razuvod::fuzz::as_text(data, size));
    for (const std::string& paragraph : content.paragraphs) {
        if (!is_trimmed_text(paragraph)) {
            fail("a paragraph is empty or untrimmed");
        }
    }
    for (std::size_t i = 0; i < content.tables.size(); ++i) {
        check_table(content.tables[i], i);
    }
    return 0;
}
