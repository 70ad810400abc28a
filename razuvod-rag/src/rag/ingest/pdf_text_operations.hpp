#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/ingest/document_budget.hpp"

namespace razuvod::rag {

// One operation of a page's content that bears on its text and where it stands. The quote
// operators arrive as their parts: spacings, a next line, then their string; TD as a leading
// followed by its move; TJ as its strings and the displacements between them.
struct PdfTextOperation {
    enum class Kind {
        BeginText,        // BT: the text and line matrices start again
        SelectFont,       // Tf: `operand` the resource name, numbers[0] the size
        NextLine,         // T*
        MoveLine,         // Td: numbers[0..1] the offset from the line's start
        SetMatrix,        // Tm: numbers[0..5]
        SetLeading,       // TL: numbers[0]
        CharSpacing,      // Tc: numbers[0]
        WordSpacing,      // Tw: numbers[0]
        HorizontalScale,  // Tz: numbers[0], in percent
        ShowText,         // Tj, each string of TJ: `operand` the bytes
        Adjust,           // the numbers of TJ before a string: numbers[0], in thousandths of
                          // the font size
        DrawObject,       // Do: `operand` the XObject's resource name
    };

    Kind kind;
    // Valid only during the call that is handed the operation.
    std::string_view operand{};
    std::array<double, 6> numbers{};

    bool operator==(const PdfTextOperation&) const = default;
};

using TextOperationVisitor = std::function<Result<void>(const PdfTextOperation&)>;

// Reads a content stream token by token and hands each text operation to `visit` as it is
// read. Nothing of the content is kept but the last few operands, so a TJ array of millions of
// elements gives its strings one at a time: an array that holds a string at its top level is
// taken as the strings of a TJ. Every operand, array element and operator counts against the
// budget's content objects, and arrays and dictionaries nest no deeper than its nesting limit;
// passing either fails with the document's error. Inline image data and comments are passed
// over; malformed syntax is skipped, never an error.
Result<void> for_each_text_operation(std::string_view content, DocumentBudget& budget,
                                     const TextOperationVisitor& visit);

}  // namespace razuvod::rag
