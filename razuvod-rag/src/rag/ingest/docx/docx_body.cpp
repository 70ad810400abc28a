#include <optional>

#include "rag/ingest/docx/docx_extraction.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag::ingest {
namespace {

constexpr auto NONE = std::string_view::npos;

// A closed element [start, end) of `text`: from its opening tag's start to past its closing tag.
struct Element {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The element whose opening tag begins at `start`, closed by the first `close` after it; none
// without one. Nesting is not tracked.
std::optional<Element> element_at(std::string_view text, std::size_t start,
                                  std::string_view close) {
    const std::size_t close_at = text.find(close, start);
    if (close_at == NONE) {
        return std::nullopt;
    }
    return Element{start, close_at + close.size()};
}

// The element opened by the first `open` at or after `from`; none when either tag is missing.
std::optional<Element> next_element(std::string_view text, std::string_view open,
                                    std::string_view close, std::size_t from) {
    const std::size_t start = text.find(open, from);
    return start == NONE ? std::nullopt : element_at(text, start, close);
}

// The first `pattern` at or after a start that only moves forward, searched again only once the
// start has passed it, so that a rare pattern is not looked for over the rest of the text at
// every step.
class NextMatch {
  public:
    NextMatch(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}

    std::size_t at_or_after(std::size_t from) {
        if (!searched_ || (found_ != NONE && found_ < from)) {
            found_ = text_.find(pattern_, from);
            searched_ = true;
        }
        return found_;
    }

  private:
    std::string_view text_;
    std::string_view pattern_;
    std::size_t found_ = NONE;
    bool searched_ = false;
};

std::string_view slice(std::string_view text, Element element) {
    return text.substr(element.start, element.end - element.start);
}

std::string trimmed_run_text(std::string_view fragment) {
    return std::string(utf8::trim_white_space(extract_run_text(fragment)));
}

// A cell that continues a vertical merge from the row above.
bool continues_vertical_merge(std::string_view cell) {
    return cell.find("<w:vMerge") != NONE && cell.find("w:val=\"restart\"") == NONE;
}

// The cells of one row; an empty cell continuing a vertical merge repeats the last non-empty
// text of its column, which `carry` keeps across the rows. Every cell's text, a repeated one
// too, counts against the budget.
Result<std::vector<std::string>> read_cells(std::string_view row, std::vector<std::string>& carry,
                                            DocumentBudget& budget) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    while (const std::optional<Element> cell = next_element(row, "<w:tc", "</w:tc>", from)) {
        const std::size_t column = cells.size();
        const std::string_view fragment = slice(row, *cell);
        std::string text = trimmed_run_text(fragment);
        if (text.empty() && continues_vertical_merge(fragment) && column < carry.size()) {
            RZ_TRY(budget.spend_text(carry[column].size()));
            text = carry[column];
        } else {
            RZ_TRY(budget.spend_text(text.size()));
        }
        if (carry.size() <= column) {
            carry.resize(column + 1);
        }
        if (!text.empty()) {
            carry[column] = text;
        }
        cells.push_back(std::move(text));
        from = cell->end;
    }
    return cells;
}

bool has_text(const std::vector<std::string>& cells) {
    for (const std::string& cell : cells) {
        if (!cell.empty()) {
            return true;
        }
    }
    return false;
}

// The rows of a table fragment that have at least one non-empty cell.
Result<std::vector<std::vector<std::string>>> read_table_rows(std::string_view table,
                                                              DocumentBudget& budget) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> carry;
    std::size_t from = 0;
    while (const std::optional<Element> row = next_element(table, "<w:tr", "</w:tr>", from)) {
        std::vector<std::string> cells = RZ_TRY(read_cells(slice(table, *row), carry, budget));
        if (has_text(cells)) {
            rows.push_back(std::move(cells));
        }
        from = row->end;
    }
    return rows;
}

// The end of a self-closing "<w:p .../>" starting at `start` (an empty paragraph, which has no
// "</w:p>" of its own and would otherwise run on through the next element); none for any other
// tag.
std::optional<std::size_t> empty_paragraph_end(std::string_view text, std::size_t start) {
    const std::size_t name_end = start + std::string_view("<w:p").size();
    if (name_end >= text.size() || std::string_view("/ \t\n\r").find(text[name_end]) == NONE) {
        return std::nullopt;
    }
    const std::size_t tag_end = text.find('>', name_end);
    if (tag_end == NONE || text[tag_end - 1] != '/') {
        return std::nullopt;
    }
    return tag_end + 1;
}

// The part of the document after the body's opening tag, or all of it without one.
std::string_view body_of(std::string_view xml) {
    const std::size_t body = xml.find("<w:body");
    if (body == NONE) {
        return xml;
    }
    const std::size_t tag_end = xml.find('>', body);
    return tag_end == NONE ? xml : xml.substr(tag_end + 1);
}

}  // namespace

Result<DocxContent> extract_structured_content(std::string_view xml) {
    DocumentBudget budget;
    return extract_structured_content(xml, budget);
}

Result<DocxContent> extract_structured_content(std::string_view xml, DocumentBudget& budget) {
    const std::string_view body = body_of(xml);
    DocxContent content;
    std::optional<std::string> last_paragraph;
    NextMatch paragraphs(body, "<w:p");
    NextMatch tables(body, "<w:tbl");
    std::size_t p = 0;
    while (p < body.size()) {
        // Any tag beginning with "<w:p" opens a paragraph; a table wins only when it comes first.
        const std::size_t paragraph_start = paragraphs.at_or_after(p);
        const std::size_t table_start = tables.at_or_after(p);
        if (table_start != NONE && (paragraph_start == NONE || table_start < paragraph_start)) {
            const std::optional<Element> table = element_at(body, table_start, "</w:tbl>");
            if (!table) {
                break;
            }
            std::vector<std::vector<std::string>> rows =
                RZ_TRY(read_table_rows(slice(body, *table), budget));
            if (!rows.empty()) {
                // Each table copies the paragraph before it as its title.
                RZ_TRY(budget.spend_text(last_paragraph ? last_paragraph->size() : 0));
                const auto index = static_cast<std::uint32_t>(content.tables.size() + 1);
                content.tables.push_back({std::move(rows), last_paragraph, index});
            }
            p = table->end;
        } else if (paragraph_start != NONE) {
            if (const std::optional<std::size_t> end = empty_paragraph_end(body, paragraph_start)) {
                p = *end;
                continue;
            }
            const std::optional<Element> paragraph = element_at(body, paragraph_start, "</w:p>");
            if (!paragraph) {
                break;
            }
            std::string text = trimmed_run_text(slice(body, *paragraph));
            RZ_TRY(budget.spend_text(text.size()));
            if (!text.empty()) {
                last_paragraph = text;
                content.paragraphs.push_back(std::move(text));
            }
            p = paragraph->end;
        } else {
            break;
        }
    }
    return content;
}

}  // namespace razuvod::rag::ingest
