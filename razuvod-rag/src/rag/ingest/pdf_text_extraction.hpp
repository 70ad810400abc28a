#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/ingest/pdf_reader.hpp"

namespace razuvod::rag {

// One page's text (not trimmed, never blank) and its 1-based position in the document.
struct PdfPage {
    std::string text;
    std::uint32_t page_index = 0;

    bool operator==(const PdfPage&) const = default;
};

// A page left out of the text because its content could not be read: its 1-based position and
// the reader's error.
struct UnreadablePdfPage {
    std::uint32_t page_index = 0;
    std::string message;

    bool operator==(const UnreadablePdfPage&) const = default;
};

// The text of a PDF document: its pages with text, and the pages left out.
struct PdfText {
    std::vector<PdfPage> pages;
    std::vector<UnreadablePdfPage> unreadable_pages;

    bool operator==(const PdfText&) const = default;
};

// The largest file the fallback scan reads whole.
inline constexpr std::uint64_t PDF_SCAN_LIMIT_BYTES = 256ull * 1024 * 1024;

// The text of a PDF file page by page: the reader's pages with text, or, when the reader fails
// or finds none, the string literals of the raw file as one page 1. The pages the reader could
// not read stay listed either way. A file that needs a password fails instead of falling back,
// since the scan would take its ciphertext for text; so does a file that passes one of the
// document's limits. No pages is a success.
Result<PdfText> extract_pdf_text(const std::filesystem::path& path,
                                 const DocumentLimits& limits = {});
// The pages of extract_pdf_text.
Result<std::vector<PdfPage>> extract_pdf_pages(const std::filesystem::path& path,
                                               const DocumentLimits& limits = {});

// The primary method: the text-showing operations of each page replayed through its fonts. A
// page whose content cannot be read (a damaged stream, font or form) is left out and listed, and
// the other pages are read; a document whose page tree cannot be read, that needs a password or
// passes a limit of the document fails.
Result<PdfText> extract_with_pdf_reader(const std::filesystem::path& path,
                                        const DocumentLimits& limits = {});
// As extract_with_pdf_reader, on an opened document; `pdf_path` names it in the log. The text
// counts against the reader's budget.
Result<PdfText> extract_pages(PdfReader& reader, std::string_view pdf_path);

// The fallback: the parenthesised string literals of the file's content streams that read as
// text, decoded, trimmed and joined with one space, as one page 1 (none when no such text is
// found). Literals outside streams (the Info dictionary's) and those of metadata streams are
// not page text. Fails only when the file cannot be read or is over PDF_SCAN_LIMIT_BYTES, or
// its text over the text limit.
Result<std::vector<PdfPage>> extract_by_paren_scan(const std::filesystem::path& path,
                                                   const DocumentLimits& limits = {});
// The scan over bytes already read; `pdf_path` names them in the log. A literal with a
// replacement character or a control character other than white space is binary, not text.
// Once the text passes `max_text_bytes` no further literal is added.
std::vector<PdfPage> scan_paren_literals(std::string_view bytes, std::string_view pdf_path,
                                         std::size_t max_text_bytes = std::string::npos);

// As scan_paren_literals over the data of each stream for_each_content_stream finds.
std::vector<PdfPage> scan_content_stream_literals(std::string_view bytes, std::string_view pdf_path,
                                                  std::size_t max_text_bytes = std::string::npos);

// Calls `visit` with the raw data of each stream of the file that may be page content: the
// bytes after a "stream" keyword and its end of line up to "endstream" (or the end of the
// file), unless the stream's object names /Metadata or /XML. Nothing is decompressed.
void for_each_content_stream(std::string_view bytes,
                             const std::function<void(std::string_view)>& visit);

// Calls `visit` with the raw bytes between each parenthesis pair, in file order: nested pairs
// kept, a backslash taking the next byte literally, an unclosed literal running to the end.
void for_each_paren_fragment(std::string_view bytes,
                             const std::function<void(std::string_view)>& visit);

}  // namespace razuvod::rag
