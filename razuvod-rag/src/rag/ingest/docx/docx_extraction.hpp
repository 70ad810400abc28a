#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/ingest/document_budget.hpp"

namespace razuvod::rag::ingest {

// One table of a DOCX body: its kept rows (each with at least one non-empty, trimmed cell; rows
// may differ in length), the last non-empty paragraph before it, and its 1-based position among
// the kept tables.
struct DocxTable {
    std::vector<std::vector<std::string>> rows;
    std::optional<std::string> title;
    std::uint32_t table_index = 0;

    bool operator==(const DocxTable&) const = default;
};

// The body of a DOCX document in document order: its non-empty, trimmed paragraph texts (those
// outside tables) and its kept tables.
struct DocxContent {
    std::vector<std::string> paragraphs;
    std::vector<DocxTable> tables;

    bool operator==(const DocxContent&) const = default;
};

// Whether a table's first row names its columns.
enum class DocxTableHeaderMode {
    Always,
    Auto,  // when fewer than two of its cells are blank and not all are
    Never,
};

// How a table becomes one text per row.
struct DocxTableConfig {
    std::uint32_t max_rows = 0;
    std::uint32_t max_columns = 0;
    DocxTableHeaderMode header_mode = DocxTableHeaderMode::Auto;

    bool operator==(const DocxTableConfig&) const = default;
};

// The largest main document part read, counted in inflated bytes as they are read.
inline constexpr std::uint64_t DOCX_DOCUMENT_LIMIT_BYTES = 128ull * 1024 * 1024;

// The paragraphs and tables of the DOCX file at `path`. Fails when the file cannot be opened, is
// not a ZIP archive, has no "word/document.xml", or that entry cannot be read, inflates past
// DOCX_DOCUMENT_LIMIT_BYTES or is not UTF-8, and when its text passes the budget.
Result<DocxContent> extract_docx_content(const std::filesystem::path& path, DocumentBudget& budget);
// As above with a budget of its own.
Result<DocxContent> extract_docx_content(const std::filesystem::path& path);

// The paragraphs and tables of a main document part's XML, found by a forward scan for tag
// beginnings (no XML parsing); malformed XML ends the scan with what was found so far. Every
// text it keeps counts against the budget, a cell repeated by a vertical merge and a paragraph
// copied as a table's title as often as they are copied; past the budget it fails with the
// budget's error.
Result<DocxContent> extract_structured_content(std::string_view xml, DocumentBudget& budget);
// As above with a budget of its own.
Result<DocxContent> extract_structured_content(std::string_view xml);

// The text elements of a paragraph or cell fragment, joined by one space, with the five
// predefined entities decoded once; other references stay as written.
std::string extract_run_text(std::string_view fragment);

// One "{name}: {value} | ..." text per data row that has a non-empty cell; a table that is too
// small, too large or allowed no columns gives its plain text instead (or nothing). The texts,
// which repeat the column names in every row, count against the budget.
Result<std::vector<std::string>> linearize_table(const DocxTable& table,
                                                 const DocxTableConfig& config,
                                                 DocumentBudget& budget);
// As above with a budget of its own.
Result<std::vector<std::string>> linearize_table(const DocxTable& table,
                                                 const DocxTableConfig& config);

// Each row's non-blank cells joined by a space, the rows with any joined by a line feed; nothing
// when no row has a non-blank cell.
std::optional<std::string> table_plain_text(const DocxTable& table);

}  // namespace razuvod::rag::ingest
