/*
 * Builds a DOCX file entirely in memory. The paragraphs are first rendered to one XML string,
 * which is then added with two fixed parts to a ZIP archive backed by a growable buffer. Closing
 * the archive is what writes the ZIP data, so the bytes are read from the buffer only afterwards.
 * The part contents are handed to libzip by reference and have to stay alive until that close.
 */
#include "util/docx/docx_writer.hpp"

#include <zip.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "error_stack/intake.hpp"
#include "file/zip_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

// The Override gives the main document its own content type; without it the part would fall under
// the plain "xml" default. Its PartName must match the name under which docx_package adds the
// document.
constexpr std::string_view CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

// Readers find the main document through this relationship, so Target must also match that part
// name.
constexpr std::string_view PACKAGE_RELATIONSHIPS =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// Leaves w:document and w:body open; DOCUMENT_END closes them, so the two strings must change
// together.
constexpr std::string_view DOCUMENT_START =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";

// The section properties must be the last child of the body. Measures are in twentieths of a
// point: 1440 is one inch, and 11906 by 16838 is A4 portrait.
constexpr std::string_view DOCUMENT_END =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)"
    R"(</w:sectPr></w:body></w:document>)";

// Char ::= #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends text as XML character data, or as the content of a double-quoted attribute value when
// `attribute` is set.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded decoded = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        // Moves on before the filter below, so a character that is left out still advances the
        // loop.
        pos += decoded.length;
        const char32_t c = decoded.value;
        if (!allowed_in_xml(c)) {
            continue;
        }
        switch (c) {
            case U'&':
                out += "&amp;";
                break;
            case U'<':
                out += "&lt;";
                break;
            case U'>':
                out += "&gt;";
                break;
            case U'"':
                // A double quote would end an attribute value but is ordinary in element text,
                // where it stays as it is.
                out += attribute ? "&quot;" : "\"";
                break;
            default:
                utf8::append(out, c);
        }
    }
}

// The run's text: pieces of text between line breaks and tabs.
void append_run_content(std::string& out, std::string_view text) {
    std::size_t piece_start = 0;
    // Empty pieces write no element, so "a\n\nb" becomes the text a, two breaks and the text b.
    const auto flush_piece = [&](std::size_t end) {
        if (end > piece_start) {
            // Without xml:space="preserve", a word processor may drop spaces at the start or end
            // of the piece, joining words across runs.
            out += R"(<w:t xml:space="preserve">)";
            append_escaped(out, text.substr(piece_start, end - piece_start), false);
            out += "</w:t>";
        }
    };
    // Scanning single bytes works on UTF-8 because every byte of a multi-byte character is 0x80 or
    // higher and cannot equal a line feed or tab.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\n' || text[pos] == '\t') {
            flush_piece(pos);
            out += text[pos] == '\n' ? "<w:br/>" : "<w:tab/>";
            piece_start = pos + 1;
        }
    }
    flush_piece(text.size());
}

// The property elements follow the order the WordprocessingML schema prescribes: fonts, bold,
// italic, size. A new property has to go in at its schema position, and w:rPr has to stay ahead of
// the run's content.
void append_run(std::string& out, const DocxRun& run) {
    out += "<w:r><w:rPr>";
    if (run.ascii_font) {
        out += R"(<w:rFonts w:ascii=")";
        append_escaped(out, *run.ascii_font, true);
        out += R"(" w:hAnsi=")";
        append_escaped(out, *run.ascii_font, true);
        out += R"("/>)";
    }
    if (run.bold) {
        out += "<w:b/><w:bCs/>";
    }
    if (run.italic) {
        out += "<w:i/><w:iCs/>";
    }
    if (run.size_half_points) {
        // The value is in half points, so 24 means 12 pt.
        const std::string size = std::to_string(*run.size_half_points);
        out += R"(<w:sz w:val=")" + size + R"("/><w:szCs w:val=")" + size + R"("/>)";
    }
    out += "</w:rPr>";
    append_run_content(out, run.text);
    out += "</w:r>";
}

std::string document_xml(std::span<const DocxParagraph> paragraphs) {
    std::string out(DOCUMENT_START);
    for (const DocxParagraph& paragraph : paragraphs) {
        out += "<w:p>";
        // w:pPr has to be the first child of w:p, so the style is written ahead of the runs.
        if (paragraph.style) {
            out += R"(<w:pPr><w:pStyle w:val=")";
            append_escaped(out, *paragraph.style, true);
            out += R"("/></w:pPr>)";
        }
        for (const DocxRun& run : paragraph.runs) {
            append_run(out, run);
        }
        out += "</w:p>";
    }
    out += DOCUMENT_END;
    return out;
}

Result<void> add_part(zip_t* archive, const char* name, std::string_view bytes, Location where) {
    // The final 0 tells libzip not to free the data. The source only refers to `bytes`, which must
    // therefore outlive the archive's close.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr) {
        return std::unexpected(zip_failure("zip_source_buffer", zip_get_error(archive), where));
    }
    // On success the archive owns the source. On failure ownership stays here, so the source is
    // freed before returning.
    if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        return std::unexpected(zip_failure("zip_file_add", zip_get_error(archive), where));
    }
    return {};
}

// The bytes that the closed archive left in its buffer source.
Result<std::string> read_source(zip_source_t* source, Location where) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A successful stat may still lack fields; the size counts only when its valid flag is set.
    if (zip_source_stat(source, &stat) < 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return std::unexpected(zip_failure("zip_source_stat", zip_source_error(source), where));
    }
    if (zip_source_open(source) < 0) {
        return std::unexpected(zip_failure("zip_source_open", zip_source_error(source), where));
    }
    std::string bytes(stat.size, '\0');
    const zip_int64_t read = zip_source_read(source, bytes.data(), bytes.size());
    zip_source_close(source);
    // A short read is treated as a failure too, so a truncated package is never returned.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        return std::unexpected(zip_failure("zip_source_read", zip_source_error(source), where));
    }
    return bytes;
}

}  // namespace

Result<std::string> docx_package(std::span<const DocxParagraph> paragraphs, Location where) {
    // Declared before the archive and kept to the end of the function, because the archive reads
    // this string when it closes.
    const std::string document = document_xml(paragraphs);

    zip_error_t error;
    zip_error_init(&error);
    ZipSource buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        ErrorStack failure = zip_failure("zip_source_buffer_create", &error, where);
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    // ZIP_TRUNCATE starts from an empty archive whatever the source holds. If the open fails,
    // libzip has not taken over the source, and `buffer` still releases it.
    ZipArchive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        ErrorStack failure = zip_failure("zip_open_from_source", &error, where);
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    zip_error_fini(&error);
    // The archive takes a reference on open; keep ours to read the bytes after closing.
    zip_source_keep(buffer.get());

    RZ_TRY_AT(where, add_part(archive.get(), "[Content_Types].xml", CONTENT_TYPES, where));
    RZ_TRY_AT(where, add_part(archive.get(), "_rels/.rels", PACKAGE_RELATIONSHIPS, where));
    RZ_TRY_AT(where, add_part(archive.get(), "word/document.xml", document, where));
    // The parts are read and the archive is written here, so errors in their data can first appear
    // at this point. On failure the archive stays open and owned by its handle, which is why its
    // error can still be read.
    if (zip_close(archive.get()) < 0) {
        return std::unexpected(zip_failure("zip_close", zip_get_error(archive.get()), where));
    }
    archive.release();  // closed: zip_close freed it
    return read_source(buffer.get(), where);
}

}  // namespace razuvod::engine
