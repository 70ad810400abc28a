/*
 * Reads a DOCX file in two stages, unpacking the XML under a fixed size limit and then scanning it
 * for paragraphs and tables, whose text alone is charged to the budget.
 */
#include "rag/ingest/docx/docx_extraction.hpp"

#include "rag/ingest/docx/docx_container.hpp"

namespace razuvod::rag::ingest {

Result<DocxContent> extract_docx_content(const std::filesystem::path& path,
                                         DocumentBudget& budget) {
    const std::string xml = RZ_TRY(read_docx_document_xml(path, DOCX_DOCUMENT_LIMIT_BYTES));
    return extract_structured_content(xml, budget);
}

Result<DocxContent> extract_docx_content(const std::filesystem::path& path) {
    DocumentBudget budget;
    return extract_docx_content(path, budget);
}

}  // namespace razuvod::rag::ingest
