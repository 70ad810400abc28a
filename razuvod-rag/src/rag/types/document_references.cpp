/*
 * Turns a loaded document's free-form metadata into typed references and index rows. Small readers
 * fetch one key each and give nothing when it is absent or of the wrong type, and their callers
 * then choose a fallback. A chunk's reference is the one stored in the metadata if it can be read;
 * otherwise it is built from a file source and a locator. The index row wraps that reference
 * together with the provenance, the source id and the modality.
 */
#include "rag/types/document_references.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "json/tree.hpp"

namespace razuvod::rag {
namespace {

// Extensions (lower case, without the dot) and their MIME types.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> MIME_TYPES{{
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"txt", "text/plain"},
    {"pdf", "application/pdf"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
}};

std::optional<std::string> string_metadata(const Document& document, const std::string& key) {
    const json::Tree* value = document.metadata.find(key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// A whole number within the signed 64-bit range; a fraction or an exponent is a float.
std::optional<std::int64_t> signed_metadata(const Document& document, const std::string& key) {
    const json::Tree* value = document.metadata.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Unsigned values are handled first so that the range check comes before the cast:
    // 9223372036854775808 is one above the signed maximum and counts as absent instead of turning
    // negative.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

// A whole number of zero or more.
std::optional<std::size_t> count_metadata(const Document& document, const std::string& key) {
    // Only a number the tree holds as unsigned passes; one held as signed counts as absent,
    // whatever its value.
    const json::Tree* value = document.metadata.find(key);
    if (value == nullptr || !value->is_number_unsigned()) {
        return std::nullopt;
    }
    return value->get<std::uint64_t>();
}

// Takes its argument by value because it lowers the letters in place, ASCII only: "PDF" becomes
// "pdf" and finds application/pdf. An extension with its dot, such as ".pdf", matches no entry and
// gives nothing.
std::optional<std::string> mime_type_of(std::optional<std::string> extension) {
    if (!extension) {
        return std::nullopt;
    }
    for (char& c : *extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const auto& [known, mime_type] : MIME_TYPES) {
        if (known == *extension) {
            return std::string(mime_type);
        }
    }
    return std::nullopt;
}

// The path's final component; the whole path when it has none (empty, a root, ending in
// ".."). Empty and "." components are not components, so "a/b/" ends in "b".
std::string file_name_of(const std::string& path) {
    // Both views point into `path`; nothing is copied before the return.
    std::string_view last;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".") {
            last = part;
        }
        // The last part needs its own case: npos + 1 wraps to 0, so substr would return `rest`
        // unchanged and the loop would never end.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    // For "docs/.." the last part is "..", which names no file, so the whole path is returned.
    if (last.empty() || last == "..") {
        return path;
    }
    return std::string(last);
}

// A missing "source_type" counts as "text". A PDF without a usable page index is placed on page 1,
// while a DOCX without a paragraph index falls through to the plain text span. With "para_index" 4
// and the span 10 to 25, a DOCX gives paragraph 4, 10, 25.
ReferenceLocator locator_of(const Document& document, std::size_t char_start,
                            std::size_t char_end) {
    const std::string type = string_metadata(document, "source_type").value_or("text");
    if (type == "pdf") {
        return locator::PdfPageTextSpan{count_metadata(document, "page_index").value_or(1),
                                        char_start, char_end};
    }
    if (type == "docx") {
        if (const auto paragraph = count_metadata(document, "para_index")) {
            return locator::DocxParagraphTextSpan{*paragraph, char_start, char_end};
        }
    }
    return locator::TextSpan{char_start, char_end};
}

// A missing key, a value that is not an array and an array with an unreadable element all give the
// same empty list, so callers cannot tell them apart.
std::vector<ReferencePointer> provenance_of(const Document& document) {
    const json::Tree* value = document.metadata.find("provenance");
    if (value == nullptr || !value->is_array()) {
        return {};
    }
    std::vector<ReferencePointer> provenance;
    provenance.reserve(value->size());
    for (const json::Tree& element : *value) {
        auto pointer = json::read<ReferencePointer>(element);
        if (!pointer) {
            // Drops the pointers gathered so far as well; a partial provenance is never returned.
            return {};
        }
        provenance.push_back(std::move(*pointer));
    }
    return provenance;
}

}  // namespace

ReferencePointer reference_pointer_for_document_span(const Document& document,
                                                     std::size_t char_start, std::size_t char_end) {
    // A stored reference is returned as it stands, and the character span is then not used. One
    // that cannot be read falls through to the built reference.
    if (const json::Tree* stored = document.metadata.find("reference")) {
        if (auto pointer = json::read<ReferencePointer>(*stored)) {
            return std::move(*pointer);
        }
    }
    std::string path = string_metadata(document, "source_path").value_or(document.id);
    // Must be computed before the initializer below moves `path` away.
    std::string name = file_name_of(path);
    return {source::File{signed_metadata(document, "source_id"), std::move(name), std::move(path),
                         mime_type_of(string_metadata(document, "source_ext"))},
            locator_of(document, char_start, char_end)};
}

// The row's source id is read from "source_id" directly, not from the reference, so the two can
// differ when the document stores a reference of its own.
IndexedItem indexed_item_for_document_span(const Document& document, std::string item_id,
                                           std::string text, std::size_t char_start,
                                           std::size_t char_end) {
    const std::optional<std::string> modality = string_metadata(document, "modality");
    return {std::move(item_id),
            document.id,
            signed_metadata(document, "source_id"),
            std::move(text),
            reference_pointer_for_document_span(document, char_start, char_end),
            provenance_of(document),
            modality ? indexed_modality_from_str(*modality).value_or(IndexedModality::Text)
                     : IndexedModality::Text};
}

// The id serves as both name and path; source id and MIME type stay unset because nothing but the
// id is at hand.
ReferencePointer placeholder_reference_for_doc(const std::string& doc_id) {
    return {source::File{std::nullopt, doc_id, doc_id, std::nullopt}, locator::WholeSource{}};
}

// Reads the key just as the index row does, so both hold the same id for a document.
std::optional<std::int64_t> doc_source_id(const Document& document) {
    return signed_metadata(document, "source_id");
}

// Unlike the path in a built reference, this does not fall back to the document id.
std::optional<std::string> doc_source_path(const Document& document) {
    return string_metadata(document, "source_path");
}

}  // namespace razuvod::rag
