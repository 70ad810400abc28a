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

// The element opened by the first `open` at or after `from` and closed by the first `close`
// after that; none when either is missing. Nesting is not tracked.
std::optional<Element> next_element(std::string_view text, std::string_view open,
                                    std::string_view close, std::size_t from) {
    const std::size_t start = text.find(open, from);
    if (start == NONE) {
        return std::nullopt;
    }
    const std::size_t close_at = text.find(close, start);
    if (close_at == NONE) {
        return std::nullopt;
    }
    return Element{start, close_at + close.size()};
}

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
// text of its column, which `carry` keeps across the rows.
std::vector<std::string> read_cells(std::string_view row, std::vector<std::string>& carry) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    while (const std::optional<Element> cell = next_element(row, "<w:tc", "</w:tc>", from)) {
        const std::size_t column = cells.size();
        const std::string_view fragment = slice(row, *cell);
        std::string text = trimmed_run_text(fragment);
        if (text.empty() && continues_vertical_merge(fragment) && column < carry.size()) {
            text = carry[column];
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
std::vector<std::vector<std::string>> read_rows(std::string_view table) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> carry;
    std::size_t from = 0;
    while (const std::optional<Element> row = next_element(table, "<w:tr", "</w:tr>", from)) {
        std::vector<std::string> cells = read_cells(slice(table, *row), carry);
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

DocxContent extract_structured_content(std::string_view xml) {
    const std::string_view body = body_of(xml);
    DocxContent content;
    std::optional<std::string> last_paragraph;
    std::size_t p = 0;
    while (p < body.size()) {
        // Any tag beginning with "<w:p" opens a paragraph; a table wins only when it comes first.
        const std::size_t paragraph_start = body.find("<w:p", p);
        const std::size_t table_start = body.find("<w:tbl", p);
        if (table_start != NONE && (paragraph_start == NONE || table_start < paragraph_start)) {
            const std::optional<Element> table = next_element(body, "<w:tbl", "</w:tbl>", p);
            if (!table) {
                break;
            }
            std::vector<std::vector<std::string>> rows = read_rows(slice(body, *table));
            if (!rows.empty()) {
                const auto index = static_cast<std::uint32_t>(content.tables.size() + 1);
                content.tables.push_back({std::move(rows), last_paragraph, index});
            }
            p = table->end;
        } else if (paragraph_start != NONE) {
            if (const std::optional<std::size_t> end = empty_paragraph_end(body, paragraph_start)) {
                p = *end;
                continue;
            }
            const std::optional<Element> paragraph = next_element(body, "<w:p", "</w:p>", p);
            if (!paragraph) {
                break;
            }
            std::string text = trimmed_run_text(slice(body, *paragraph));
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
