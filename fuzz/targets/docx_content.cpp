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
        const razuvod::Result<std::vector<std::string>> texts =
            linearize_table(table, {64, 8, mode});
        if (texts.has_value() && texts->size() > table.rows.size()) {
            fail("more row texts than rows");
        }
    }
    if (!table_plain_text(table).has_value()) {
        fail("a kept table has no plain text");
    }
}

}  // namespace

// Inputs up to 64 KiB, and a finding when one holds more than 512 MiB of heap: a small file
// that makes the reader copy text or maps without end is a fault.
extern "C" const std::size_t razuvod_fuzz_max_input = 64 * 1024;
extern "C" const std::size_t razuvod_fuzz_heap_limit_mib = 512;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const razuvod::Result<DocxContent> extracted =
        extract_structured_content(razuvod::fuzz::as_text(data, size));
    if (!extracted.has_value()) {
        if (!razuvod::rag::is_document_limit_error(extracted.error())) {
            fail("the scan failed for another reason than its budget");
        }
        return 0;
    }
    const DocxContent& content = *extracted;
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
