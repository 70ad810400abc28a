#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "rag/types/document.hpp"
#include "rag/types/indexed_item.hpp"
#include "rag/types/reference_pointer.hpp"

namespace razuvod::rag {

// The reference of the chunk [char_start, char_end) (characters) of `document`, from the
// metadata the loaders set: the document's own "reference" when it reads as a pointer, else
// a File source ("source_path" or the id, "source_id", the MIME type of "source_ext") with a
// page, paragraph or plain text span by "source_type". A metadata value of the wrong type
// counts as absent; nothing fails.
ReferencePointer reference_pointer_for_document_span(const Document& document,
                                                     std::size_t char_start, std::size_t char_end);

// The item-metadata row of one chunk of `document`: its reference as above, the document's
// "provenance" (empty unless every element reads) and "modality" (Text unless it reads).
IndexedItem indexed_item_for_document_span(const Document& document, std::string item_id,
                                           std::string text, std::size_t char_start,
                                           std::size_t char_end);

// The reference a raw search hit carries until its metadata row is found: the whole of a file
// named and located by the document id.
ReferencePointer placeholder_reference_for_doc(const std::string& doc_id);

// The chat source of `document`: its "source_id" when a whole number in the signed 64-bit range.
std::optional<std::int64_t> doc_source_id(const Document& document);
// Its "source_path" when that is a string.
std::optional<std::string> doc_source_path(const Document& document);

}  // namespace razuvod::rag
