#pragma once

#include <optional>
#include <string>
#include <vector>

namespace razuvod::engine {

// The word-processor document model that the DOCX writer turns into OOXML: paragraphs of
// runs with a few character properties.

struct DocxRun {
    std::string text;
    // Bold, italic and the size apply to the complex-script text as well (w:b and w:bCs,
    // w:i and w:iCs, w:sz and w:szCs).
    bool bold = false;
    bool italic = false;
    std::optional<unsigned> size_half_points;
    std::optional<std::string> ascii_font;

    friend bool operator==(const DocxRun&, const DocxRun&) = default;
};

struct DocxParagraph {
    std::vector<DocxRun> runs;
    std::optional<std::string> style;  // a paragraph style identifier such as "Heading1"

    friend bool operator==(const DocxParagraph&, const DocxParagraph&) = default;
};

}  // namespace razuvod::engine
