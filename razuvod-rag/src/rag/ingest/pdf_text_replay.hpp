#pragma once

#include <cstddef>
#include <string>

#include "error_stack/result.hpp"
#include "rag/ingest/document_budget.hpp"
#include "rag/ingest/pdf_reader.hpp"
#include "rag/ingest/pdf_text_operations.hpp"

namespace razuvod::rag {

// A gap before a shown string wider than this share of the font size is a word space.
inline constexpr double WORD_GAP_EM = 0.15;
// A move across the baseline by more than this share of the font size starts another line.
inline constexpr double LINE_MOVE_EM = 0.5;
// How deep forms drawn by forms are read.
inline constexpr std::size_t MAX_FORM_DEPTH = 12;

// The page's text operations replayed through its fonts as its content is read: each shown string
// gives its decoded text, T* and the quote operators a line break. Where the text position moved
// between two strings (Td, Tm, a TJ displacement, or past the glyph widths of what was shown), a
// move to a lower line gives a line break and a gap wider than WORD_GAP_EM a space, unless white
// space already stands there. A font the resources lack decodes without font information. A form
// XObject drawn by `Do` gives its text where it is drawn, through its matrix, resources and the
// forms it draws in turn (at most MAX_FORM_DEPTH deep, none that is being drawn already). The
// text and the content's objects, of each form as often as it is drawn, count against the budget.
Result<std::string> replay_text(const PdfPageContent& page, DocumentBudget& budget);

}  // namespace razuvod::rag
