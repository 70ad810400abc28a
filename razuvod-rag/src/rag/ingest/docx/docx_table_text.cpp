/*
 * Turns a table into texts that can be read on their own. A table within the configured bounds
 * gives one text per data row, pairing column names with cell values; otherwise all of it is
 * flattened into a single text. The header decision comes before the rest of the row path, because
 * it fixes both the column names and the row where the data begins. linearize_table charges the
 * budget on both paths, but table_plain_text charges nothing, so whoever calls it directly has to
 * account for its size.
 */
#include <algorithm>

#include <fmt/format.h>

#include "rag/ingest/docx/docx_extraction.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag::ingest {
namespace {

using Row = std::vector<std::string>;

// A first row names the columns when fewer than two of its cells are blank and not all are.
bool looks_like_header(const Row& row) {
    const auto blank = static_cast<std::size_t>(std::ranges::count_if(row, utf8::is_blank));
    // Of four cells, one blank passes and two fail. The second test rejects a row of one blank
    // cell (1 < 1) and a row without cells (0 < 0).
    return blank < 2 && blank < row.size();
}

bool first_row_is_header(const Row& row, DocxTableHeaderMode mode) {
    switch (mode) {
        case DocxTableHeaderMode::Always:
            return true;
        case DocxTableHeaderMode::Auto:
            return looks_like_header(row);
        case DocxTableHeaderMode::Never:
            return false;
    }
    return false;
}

// The header's non-empty cells, generated names ("列1", "列2", …) for the others.
std::vector<std::string> column_names(const Row* header, std::size_t columns) {
    std::vector<std::string> names;
    names.reserve(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        // The header may be shorter than the widest row, hence the bounds test. A header of "Name"
        // and "" over three columns gives "Name", "列2", "列3".
        if (header != nullptr && i < header->size() && !(*header)[i].empty()) {
            names.push_back((*header)[i]);
        } else {
            names.push_back(fmt::format("列{}", i + 1));
        }
    }
    return names;
}

}  // namespace

Result<std::vector<std::string>> linearize_table(const DocxTable& table,
                                                 const DocxTableConfig& config) {
    DocumentBudget budget;
    return linearize_table(table, config, budget);
}

Result<std::vector<std::string>> linearize_table(const DocxTable& table,
                                                 const DocxTableConfig& config,
                                                 DocumentBudget& budget) {
    const std::vector<Row>& rows = table.rows;
    // A default config ends up here, since its `max_columns` is 0. The row count includes the
    // header, so a `max_rows` of 10 allows nine data rows beneath one.
    if (config.max_columns == 0 || rows.size() < 2 || rows.size() > config.max_rows) {
        std::optional<std::string> plain = table_plain_text(table);
        if (!plain) {
            return std::vector<std::string>{};
        }
        RZ_TRY(budget.spend_text(plain->size()));
        return std::vector<std::string>{std::move(*plain)};
    }
    const bool has_header = first_row_is_header(rows.front(), config.header_mode);
    // The widest row sets the column count, not the header, so cells beyond the header's end are
    // kept under generated names. Cells past `max_columns` are dropped.
    std::size_t columns = 0;
    for (const Row& row : rows) {
        columns = std::max(columns, row.size());
    }
    columns = std::min<std::size_t>(columns, config.max_columns);
    const std::vector<std::string> names =
        column_names(has_header ? &rows.front() : nullptr, columns);

    std::vector<std::string> texts;
    for (auto row = rows.begin() + (has_header ? 1 : 0); row != rows.end(); ++row) {
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i < columns && i < row->size(); ++i) {
            if (!(*row)[i].empty()) {
                // The 5 stands for the ": " inside the pair and the " | " after it. The last pair
                // of a row has no " | ", so each text is charged 3 bytes more than its length.
                // "Name" and "Li" cost 4 + 2 + 5 = 11. Charging first means a refused pair is
                // never built.
                RZ_TRY(budget.spend_text(names[i].size() + (*row)[i].size() + 5));
                pairs.push_back(fmt::format("{}: {}", names[i], (*row)[i]));
            }
        }
        // A row gives no text when its cells are all empty or its filled ones lie past the column
        // limit.
        if (!pairs.empty()) {
            texts.push_back(fmt::format("{}", fmt::join(pairs, " | ")));
        }
    }
    return texts;
}

std::optional<std::string> table_plain_text(const DocxTable& table) {
    std::vector<std::string> lines;
    for (const Row& row : table.rows) {
        // These views point into the cells of `table`, which outlives them, so no cell is copied
        // before the join.
        std::vector<std::string_view> cells;
        for (const std::string& cell : row) {
            if (const std::string_view text = utf8::trim_white_space(cell); !text.empty()) {
                cells.push_back(text);
            }
        }
        if (!cells.empty()) {
            lines.push_back(fmt::format("{}", fmt::join(cells, " ")));
        }
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace razuvod::rag::ingest
