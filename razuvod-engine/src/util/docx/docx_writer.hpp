#pragma once

#include <span>
#include <string>

#include "error_stack/result.hpp"
#include "util/docx/docx_paragraph.hpp"

namespace razuvod::engine {

// The bytes of a word-processor document (an OOXML package in a ZIP archive) holding the
// paragraphs in order. Run texts are UTF-8: ill-formed bytes become U+FFFD, characters that
// XML 1.0 does not allow (most control characters) are left out, line feeds become line breaks
// and tabs tabs. Fails only when the archive cannot be built.
Result<std::string> docx_package(std::span<const DocxParagraph> paragraphs,
                                 Location where = std::source_location::current());

}  // namespace razuvod::engine
