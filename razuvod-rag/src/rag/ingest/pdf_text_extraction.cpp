/*
 * Gets the text of a PDF file, by page where possible. extract_pdf_text first opens the document
 * with PdfReader and replays each page's contents, with all pages spending from the reader's one
 * budget. When that yields no page with text, or fails for a reason other than a password or a
 * document limit, the raw file is scanned instead: for_each_content_stream finds the streams,
 * for_each_paren_fragment finds the literals in them, and joined_literals turns these into a
 * single page. A page that cannot be read is recorded by number while the others go on.
 */
#include "rag/ingest/pdf_text_extraction.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "log/log.hpp"
#include "rag/ingest/bounded_file_read.hpp"
#include "rag/ingest/pdf_string_decoding.hpp"
#include "rag/ingest/pdf_text_replay.hpp"
#include "utf8/path_text.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {
namespace {

constexpr std::string_view PDF_TEXT_LOG_TARGET = "razuvod_rag::ingest::pdf";

using utf8::path_text;

// The text when it has at most `max_chars` characters, else its first `max_chars` and "...".
std::string preview(std::string_view text, std::size_t max_chars) {
    // Steps over whole decoded characters, so the cut never splits a UTF-8 sequence. With a
    // maximum of 3, "abc" is returned unchanged, because the loop ends before the count is
    // compared, while "abcd" becomes "abc...".
    std::size_t pos = 0;
    for (std::size_t chars = 0; pos < text.size(); ++chars) {
        if (chars == max_chars) {
            return std::string(text.substr(0, pos)) + "...";
        }
        pos += utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart).length;
    }
    return std::string(text);
}

// A file that needs a password or passes a limit of the document fails whole: neither its
// other pages nor the scan are to be read instead.
bool ends_the_document(const ErrorStack& error) {
    // The downcast gives null for an error of another type, which then only counts if it is a
    // document limit.
    const auto* reader_error = downcast<PdfReaderError>(error.error());
    return (reader_error != nullptr && reader_error->needs_password()) ||
           is_document_limit_error(error);
}

// Whether a string the scan found reads as text: no replacement character and no control
// character but white space. The literals of compressed or image data are binary noise.
bool is_text_like(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        const char32_t v = c.value;
        // A well-formed U+FFFD is refused as well, since decode_bytes_best_effort has already
        // turned bad bytes into that character.
        if (!c.well_formed || v == utf8::REPLACEMENT_CHARACTER ||
            (v < 0x20 && v != '\t' && v != '\n' && v != '\r') || v == 0x7F ||
            (v >= 0x80 && v < 0xA0)) {
            return false;
        }
        pos += c.length;
    }
    return true;
}

using FragmentVisitor = std::function<void(std::string_view)>;

// The literals `fragments` hands over that read as text, decoded, trimmed and joined with one
// space, as one page 1; none when no such text is found. Once the text passes `max_text_bytes`
// no further literal is added.
std::vector<PdfPage> joined_literals(const std::function<void(const FragmentVisitor&)>& fragments,
                                     std::string_view pdf_path, std::size_t max_text_bytes) {
    std::string joined;
    std::size_t fragments_count = 0;
    fragments([&](std::string_view fragment) {
        // The visitor has no way to stop the scan, so later literals are merely passed over. The
        // literal that crosses the limit is kept whole, which leaves the text longer than the
        // limit and lets extract_by_paren_scan charge the excess to its budget.
        if (joined.size() > max_text_bytes) {
            return;
        }
        // The scan knows no fonts, so each literal is decoded from its bytes alone, and one
        // literal's byte order does not affect the next.
        std::string decoded = decode_bytes_best_effort(fragment);
        // A form feed parts a literal's words as a space does; the text keeps no page breaks.
        std::ranges::replace(decoded, '\f', ' ');
        const std::string_view text = utf8::trim_white_space(decoded);
        if (text.empty() || !is_text_like(text)) {
            return;
        }
        RZ_TRACE(PDF_TEXT_LOG_TARGET,
                 log::Fields({{"pdf_path", pdf_path}, {"text_fragment", preview(text, 100)}}),
                 "extract_by_paren_scan: found text fragment");
        // Counts accepted literals only, so rejected ones leave no doubled spaces.
        if (fragments_count++ > 0) {
            joined += ' ';
        }
        joined += text;
    });
    if (joined.empty()) {
        RZ_DEBUG(PDF_TEXT_LOG_TARGET, log::Fields{{"pdf_path", pdf_path}},
                 "extract_by_paren_scan: no text found");
        return {};
    }
    RZ_DEBUG(PDF_TEXT_LOG_TARGET,
             log::Fields({{"pdf_path", pdf_path},
                          {"text_length", joined.size()},
                          {"fragments_count", fragments_count},
                          {"text", preview(joined, 500)}}),
             "extract_by_paren_scan: extracted text");
    return {PdfPage{std::move(joined), 1}};
}

}  // namespace

// A result with at least one page of text is final, even when other pages were unreadable. The
// scan runs only when the reader found no text at all or failed in a way that does not end the
// document.
Result<PdfText> extract_pdf_text(const std::filesystem::path& path,
                                 const DocumentLimits& limits) {
    const std::string pdf_path = path_text(path);
    RZ_INFO(PDF_TEXT_LOG_TARGET, log::Fields{{"pdf_path", pdf_path}},
            "extract_pdf_pages: starting PDF extraction");
    Result<PdfText> primary = extract_with_pdf_reader(path, limits);
    if (primary.has_value() && !primary->pages.empty()) {
        RZ_INFO(PDF_TEXT_LOG_TARGET,
                log::Fields({{"pdf_path", pdf_path},
                             {"pages_count", primary->pages.size()},
                             {"unreadable_pages_count", primary->unreadable_pages.size()}}),
                "extract_pdf_pages: PDF reader extracted pages");
        return primary;
    }
    std::vector<UnreadablePdfPage> unreadable;
    if (primary.has_value()) {
        RZ_INFO(
            PDF_TEXT_LOG_TARGET, log::Fields{{"pdf_path", pdf_path}},
            "extract_pdf_pages: PDF reader found no text, falling back to the parenthesis scan");
        // Kept for the result of the scan, so the caller still learns which pages the reader could
        // not read.
        unreadable = std::move(primary->unreadable_pages);
    } else if (ends_the_document(primary.error())) {
        return add_caller(std::move(primary));
    } else {
        RZ_DEBUG(PDF_TEXT_LOG_TARGET,
                 log::Fields({{"pdf_path", pdf_path}, {"error", primary.error().to_string()}}),
                 "extract_pdf_pages: PDF reader failed, falling back to the parenthesis scan");
    }
    // If the scan fails too, its error is the one returned; an earlier reader error then remains
    // only in the debug log. An empty page list is a success, meaning that neither way found text.
    return PdfText{RZ_TRY(extract_by_paren_scan(path, limits)), std::move(unreadable)};
}

Result<std::vector<PdfPage>> extract_pdf_pages(const std::filesystem::path& path,
                                               const DocumentLimits& limits) {
    // Drops the list of unreadable pages, so callers that must report them need extract_pdf_text.
    return RZ_TRY(extract_pdf_text(path, limits)).pages;
}

Result<PdfText> extract_with_pdf_reader(const std::filesystem::path& path,
                                        const DocumentLimits& limits) {
    // Only the document limits come from the caller; the limits for page content, ToUnicode
    // streams and tree depth keep their defaults. The reader stays alive through extract_pages, as
    // the form callbacks of its pages require.
    PdfReader reader = RZ_TRY(PdfReader::open_file(path, PdfReaderLimits{.document = limits}));
    return extract_pages(reader, path_text(path));
}

// Pages without text leave gaps in the numbering. Of three pages where the second cannot be read,
// the result holds pages 1 and 3, with 2 among the unreadable ones.
Result<PdfText> extract_pages(PdfReader& reader, std::string_view pdf_path) {
    RZ_TRACE(PDF_TEXT_LOG_TARGET, log::Fields{{"pdf_path", pdf_path}},
             "extract_with_pdf_reader: document opened");
    // Without a page count there is nothing to walk, so this failure fails the whole call.
    const std::size_t count = RZ_TRY(reader.page_count());
    PdfText out;
    for (std::size_t i = 0; i < count; ++i) {
        // The reader counts pages from 0, while results and log entries count from 1.
        const auto page_index = static_cast<std::uint32_t>(i + 1);
        Result<std::optional<PdfPageContent>> content = reader.page(i);
        if (!content.has_value()) {
            // Tested before the page is written off, because a spent budget or a missing password
            // concerns the later pages as well.
            if (ends_the_document(content.error())) {
                return std::unexpected(std::move(content.error()).add_caller());
            }
            std::string message(utf8::trim_white_space(content.error().to_string()));
            RZ_WARN(PDF_TEXT_LOG_TARGET,
                    log::Fields({{"pdf_path", pdf_path},
                                 {"page_index", page_index},
                                 {"error", message}}),
                    "extract_with_pdf_reader: page content cannot be read, page left out");
            out.unreadable_pages.push_back({page_index, std::move(message)});
            continue;
        }
        if (!content->has_value()) {
            RZ_TRACE(PDF_TEXT_LOG_TARGET,
                     log::Fields({{"pdf_path", pdf_path}, {"page_index", page_index}}),
                     "extract_with_pdf_reader: page has no contents, skipped");
            continue;
        }
        // Unlike a failure to read the page, a failure here ends the call. The budget is the
        // reader's own, so the cost of the text adds up with that of decoding and of earlier
        // pages.
        std::string text = RZ_TRY(replay_text(**content, reader.budget()));
        if (utf8::trim_white_space(text).empty()) {
            RZ_TRACE(PDF_TEXT_LOG_TARGET,
                     log::Fields({{"pdf_path", pdf_path}, {"page_index", page_index}}),
                     "extract_with_pdf_reader: page text is empty, skipped");
            continue;
        }
        // Trimming served only the test for emptiness; the page keeps its white space.
        out.pages.push_back({std::move(text), page_index});
    }
    return out;
}

Result<std::vector<PdfPage>> extract_by_paren_scan(const std::filesystem::path& path,
                                                   const DocumentLimits& limits) {
    const std::string pdf_path = path_text(path);
    RZ_INFO(PDF_TEXT_LOG_TARGET, log::Fields{{"pdf_path", pdf_path}},
            "extract_by_paren_scan: using fallback method (parenthesis scan)");
    // The file is held in memory for the whole scan, and the streams passed on are views into it.
    const std::string bytes = RZ_TRY(read_file_within(path, PDF_SCAN_LIMIT_BYTES));
    RZ_DEBUG(PDF_TEXT_LOG_TARGET,
             log::Fields({{"pdf_path", pdf_path}, {"file_size", bytes.size()}}),
             "extract_by_paren_scan: read file");
    std::vector<PdfPage> pages = scan_content_stream_literals(bytes, pdf_path, limits.text_bytes);
    if (!pages.empty()) {
        // A fresh budget, separate from the one the reader spent, so text charged during a failed
        // first attempt does not count here. The scan gives at most one page, so charging the
        // front page charges all of the text.
        DocumentBudget budget(limits);
        RZ_TRY(budget.spend_text(pages.front().text.size()));
    }
    return pages;
}

// Searches the bytes from end to end without looking for streams, so literals in dictionaries and
// other objects are found too. scan_content_stream_literals is the narrower form.
std::vector<PdfPage> scan_paren_literals(std::string_view bytes, std::string_view pdf_path,
                                         std::size_t max_text_bytes) {
    return joined_literals(
        [&](const FragmentVisitor& visit) { for_each_paren_fragment(bytes, visit); }, pdf_path,
        max_text_bytes);
}

std::vector<PdfPage> scan_content_stream_literals(std::string_view bytes, std::string_view pdf_path,
                                                  std::size_t max_text_bytes) {
    return joined_literals(
        [&](const FragmentVisitor& visit) {
            // Each stream is searched separately, so a literal left open in one cannot run on into
            // the next.
            for_each_content_stream(
                bytes, [&](std::string_view data) { for_each_paren_fragment(data, visit); });
        },
        pdf_path, max_text_bytes);
}

// Works on the raw bytes by keyword, without the cross-reference table, so it does not depend on
// the file's structure being intact. Data is handed over as stored: a compressed stream is not
// inflated, and its bytes are left for is_text_like to judge.
void for_each_content_stream(std::string_view bytes,
                             const std::function<void(std::string_view)>& visit) {
    constexpr std::string_view KEYWORD = "stream";
    constexpr std::string_view END = "endstream";
    // Where the object that holds the next stream begins, at the latest.
    std::size_t object_start = 0;
    std::size_t at = 0;
    while ((at = bytes.find(KEYWORD, at)) != std::string_view::npos) {
        std::size_t data = at + KEYWORD.size();
        // The keyword must not be the tail of "endstream" and must be followed by a line break,
        // which rules out the word in ordinary text such as "streams".
        const bool keyword = !(at >= 3 && bytes.substr(at - 3, 3) == "end") &&
                             data < bytes.size() && (bytes[data] == '\r' || bytes[data] == '\n');
        if (!keyword) {
            at = data;
            continue;
        }
        // CR LF counts as one line break; skipping only one byte would leave the LF at the head of
        // the data.
        data += bytes.substr(data, 2) == "\r\n" ? 2 : 1;
        // A stream without an end keyword runs to the end of the bytes.
        const std::size_t end = std::min(bytes.find(END, data), bytes.size());
        // Only the bytes since the last stream are searched, so the scan stays linear.
        std::string_view dictionary = bytes.substr(object_start, at - object_start);
        // Cuts off objects that ended before this one. Otherwise a "/Metadata" in an earlier
        // object without a stream would hide the content stream that follows it.
        if (const std::size_t last_object = dictionary.rfind("endobj");
            last_object != std::string_view::npos) {
            dictionary.remove_prefix(last_object);
        }
        // Metadata streams hold XML about the document, and parentheses in it would pass for page
        // text.
        if (dictionary.find("/Metadata") == std::string_view::npos &&
            dictionary.find("/XML") == std::string_view::npos) {
            visit(bytes.substr(data, end - data));
        }
        // Continuing after the end keyword keeps the word "stream" inside the data from being
        // taken for a new stream. The minimum matters when that keyword is absent: end is then the
        // size itself, and adding to it would put the next substr out of range.
        object_start = std::min(end + END.size(), bytes.size());
        at = object_start;
    }
}

// Follows nested and escaped parentheses, so (a\(b(c)d) is handed over as a(b(c)d: the escaped one
// is kept without changing the depth, the inner pair raises it to 2 and back to 1, and the last
// one closes the literal. A backslash is dropped and the byte after it is kept as it stands.
void for_each_paren_fragment(std::string_view bytes,
                             const std::function<void(std::string_view)>& visit) {
    std::string fragment;
    std::size_t p = 0;
    while (p < bytes.size()) {
        if (bytes[p] != '(') {
            ++p;
            continue;
        }
        fragment.clear();
        ++p;
        int depth = 1;
        bool escaping = false;
        while (p < bytes.size() && depth > 0) {
            const char c = bytes[p];
            if (escaping) {
                fragment += c;
                escaping = false;
            } else if (c == '\\') {
                escaping = true;
            } else if (c == '(') {
                ++depth;
                fragment += c;
            } else if (c == ')') {
                if (--depth == 0) {
                    break;  // the outer loop passes over this parenthesis
                }
                fragment += c;
            } else {
                fragment += c;
            }
            ++p;
        }
        // Also reached for an empty literal and for one still open when the bytes end. The buffer
        // is reused for the next literal, so the visitor must not keep the view.
        visit(fragment);
    }
}

}  // namespace razuvod::rag
