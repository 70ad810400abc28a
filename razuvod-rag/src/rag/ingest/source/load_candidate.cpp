/*
 * Turns one candidate file into documents, each with an id and metadata, or into an issue that
 * says why it gave none. load_candidate turns away bad paths and outside links, then a reader
 * chosen by extension fills the one CandidateLoadResult passed down to it. A failed candidate
 * keeps no documents, even when the failure comes after some were stored. Ids start with the path
 * text; PDF pages and table rows add a suffix that keeps them apart within the file.
 */
#include "rag/ingest/source/load_candidate.hpp"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "json/tree.hpp"
#include "rag/ingest/pdf_text_extraction.hpp"
#include "rag/ingest/text_file_decoding.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag::ingest {
namespace {

// The metadata every document of the candidate carries.
json::Tree base_metadata(const DirCandidate& candidate, std::string_view source_type,
                         const CandidateLoadOptions& options) {
    json::Tree metadata = json::Tree::object();
    metadata["source_type"] = std::string(source_type);
    metadata["source_path"] = candidate.path_text;
    metadata["source_ext"] = candidate.ext;
    if (options.source_id) {
        metadata["source_id"] = *options.source_id;
    }
    return metadata;
}

// Takes its parts by value and moves them on, so page, body and row texts reach the document
// without a copy here.
Document document(std::string id, std::string text, json::Tree metadata) {
    return Document{std::move(id), std::move(text), DocumentMetadata(std::move(metadata))};
}

IngestFileIssue issue(const DirCandidate& candidate, std::string_view reason, std::string message) {
    return file_issue(candidate.path_text, candidate.ext, reason, std::move(message));
}

// Unreadable pages are only listed and do not fail the file, so a PDF can give documents and such
// a list together, or be skipped and still carry the list.
void load_pdf(const DirCandidate& candidate, const CandidateLoadOptions& options,
              CandidateLoadResult& out) {
    Result<PdfText> pdf = extract_pdf_text(candidate.path, options.limits);
    if (!pdf) {
        out.failed = issue(candidate, "extract_failed", pdf.error().to_string());
        return;
    }
    for (const UnreadablePdfPage& page : pdf->unreadable_pages) {
        out.unreadable_pages.push_back({candidate.path_text, candidate.ext, page.page_index,
                                        "ページ" + std::to_string(page.page_index) +
                                            "の内容を読めなかったため除きました: " + page.message});
    }
    for (PdfPage& page : pdf->pages) {
        // Blank pages are dropped but the others keep their own index: pages 1, 2 and 3 with 2
        // blank give ids ending in "::page:1" and "::page:3".
        if (utf8::is_blank(page.text)) {
            continue;
        }
        json::Tree metadata = base_metadata(candidate, "pdf", options);
        metadata["page_index"] = page.page_index;
        out.documents.push_back(
            document(candidate.path_text + "::page:" + std::to_string(page.page_index),
                     std::move(page.text), std::move(metadata)));
    }
    if (out.documents.empty()) {
        out.skipped =
            issue(candidate, "no_extractable_text", "PDFから抽出可能なテキストがありませんでした");
    }
}

void load_docx(const DirCandidate& candidate, const CandidateLoadOptions& options,
               CandidateLoadResult& out) {
    // The same budget goes to the extraction and to each linearize_table call, so body and tables
    // count against one set of limits.
    DocumentBudget budget(options.limits);
    Result<DocxContent> content = extract_docx_content(candidate.path, budget);
    if (!content) {
        out.failed = issue(candidate, "extract_failed", content.error().to_string());
        return;
    }
    std::string body;
    // Counts the paragraphs kept, not those read, and tells when a separator is due: "A", a blank
    // one and "B" give "A\nB" and a paragraph_count of 2.
    std::uint64_t joined = 0;
    for (const std::string& paragraph : content->paragraphs) {
        if (utf8::is_blank(paragraph)) {
            continue;
        }
        if (joined++ > 0) {
            body += '\n';
        }
        body += paragraph;
    }
    if (!utf8::is_blank(body)) {
        json::Tree metadata = base_metadata(candidate, "docx", options);
        metadata["paragraph_count"] = joined;
        out.documents.push_back(
            document(candidate.path_text, std::move(body), std::move(metadata)));
    }
    if (options.docx_tables) {
        for (const DocxTable& table : content->tables) {
            Result<std::vector<std::string>> rows =
                linearize_table(table, *options.docx_tables, budget);
            if (!rows) {
                // The body and the rows of earlier tables may already be stored; they go, so that
                // a failed file leaves no partial content.
                out.documents.clear();
                out.failed = issue(candidate, "extract_failed", rows.error().to_string());
                return;
            }
            // Rows count from 1 and start again in each table, so the id needs the table index as
            // well to stay unique.
            std::uint64_t row_index = 0;
            for (std::string& row : *rows) {
                ++row_index;
                json::Tree metadata = base_metadata(candidate, "docx", options);
                metadata["table_index"] = table.table_index;
                metadata["table_row_index"] = row_index;
                if (table.title) {
                    metadata["table_title"] = *table.title;
                }
                // is_table_row_doc_id recognises this suffix by its exact form, so the two must
                // change together.
                out.documents.push_back(
                    document(candidate.path_text + "::table:" + std::to_string(table.table_index) +
                                 "::row:" + std::to_string(row_index),
                             std::move(row), std::move(metadata)));
            }
        }
    }
    // Reached with nothing stored when the body is blank and no table gave a row; without
    // docx_tables, a file whose text is all in tables ends here too.
    if (out.documents.empty()) {
        out.skipped =
            issue(candidate, "no_extractable_text", "DOCXから抽出可能なテキストがありませんでした");
    }
}

void load_text(const DirCandidate& candidate, const CandidateLoadOptions& options,
               CandidateLoadResult& out) {
    Result<DecodedText> decoded = read_text_file_with_encoding(candidate.path);
    if (!decoded) {
        out.failed = issue(candidate, "read_failed", decoded.error().to_string());
        return;
    }
    // Stored before the checks below, so a file skipped as binary or empty still reports its
    // encoding.
    out.detected_encoding =
        IngestDetectedEncoding{candidate.path_text, candidate.ext, decoded->label};
    // Must run before without_nul: NULs count as control characters here, and removing them first
    // would hide part of the evidence.
    if (looks_binary(decoded->text)) {
        out.skipped = issue(candidate, "binary_file", "バイナリファイルのため読み込みませんでした");
        return;
    }
    // Only the text is moved out; the label is still read for the metadata below. Blankness is
    // then judged on the text that would be stored.
    std::string text = without_nul(std::move(decoded->text));
    if (utf8::is_blank(text)) {
        out.skipped = issue(candidate, "empty_text", "テキスト本文が空でした");
        return;
    }
    json::Tree metadata = base_metadata(candidate, "file", options);
    metadata["detected_encoding"] = decoded->label;
    out.documents.push_back(document(candidate.path_text, std::move(text), std::move(metadata)));
}

// The candidate's documents by its kind.
void load_by_kind(const DirCandidate& candidate, const CandidateLoadOptions& options,
                  CandidateLoadResult& out) {
    // The comparison is exact, so the extension has to come in lower case and without a dot; any
    // other spelling is read as text.
    if (candidate.ext == "pdf") {
        load_pdf(candidate, options, out);
    } else if (candidate.ext == "docx") {
        load_docx(candidate, options, out);
    } else {
        load_text(candidate, options, out);
    }
}

// The reason a reader's failure is reported under.
std::string_view failure_reason(const DirCandidate& candidate) {
    // Mirrors the choice in load_by_kind and the reasons its readers give, so running out of
    // memory is reported like their other failures.
    return candidate.ext == "pdf" || candidate.ext == "docx" ? "extract_failed" : "read_failed";
}

}  // namespace

// Both refusals come before a reader is called. The path check is first, so an outside link with
// an invalid path is failed, not skipped.
CandidateLoadResult load_candidate(const DirCandidate& candidate,
                                   const CandidateLoadOptions& options) {
    CandidateLoadResult out;
    // A replaced byte could give two files one id, so such a path is not loaded.
    if (!utf8::is_valid(candidate.path.native())) {
        out.failed = issue(candidate, "read_failed", "file path is not valid UTF-8");
        return out;
    }
    if (candidate.leads_outside) {
        out.skipped = issue(candidate, "link_outside_folder", "リンク先がフォルダの外にあります");
        return out;
    }
    // Whatever a file makes a reader allocate ends that file alone.
    try {
        load_by_kind(candidate, options, out);
    } catch (const std::bad_alloc&) {
        // Drops whatever the reader had stored before memory ran out, and does so before the
        // strings of the issue are built.
        out = CandidateLoadResult{};
        out.failed = issue(candidate, failure_reason(candidate), "out of memory while reading");
    }
    return out;
}

}  // namespace razuvod::rag::ingest
