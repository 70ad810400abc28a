#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::rag::ingest {

// The name of the main document part inside a DOCX archive.
inline constexpr std::string_view DOCX_DOCUMENT_ENTRY = "word/document.xml";

// The UTF-8 text of the main document part of the DOCX archive at `path`. The entry is read in
// chunks and refused once the bytes read pass `limit_bytes`, whatever sizes the archive records,
// so an entry that inflates far beyond what it claims costs no more than the limit.
Result<std::string> read_docx_document_xml(const std::filesystem::path& path,
                                           std::uint64_t limit_bytes,
                                           Location where = std::source_location::current());

// As read_docx_document_xml, for an archive held in memory.
Result<std::string> read_docx_document_xml_from_memory(
    std::string_view archive, std::uint64_t limit_bytes,
    Location where = std::source_location::current());

}  // namespace razuvod::rag::ingest
