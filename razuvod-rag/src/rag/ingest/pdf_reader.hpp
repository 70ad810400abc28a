#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/ingest/document_budget.hpp"
#include "rag/ingest/pdf_font_info.hpp"

class QPDF;

namespace razuvod::rag {

// A failure of the PDF reader (qpdf): its message, and whether the file needs a password.
//     text   "PDF reader error: {message}"
//     debug  PdfReaderError { message: "…", password: false }
class PdfReaderError final : public ErrorObject {
  public:
    PdfReaderError(std::string message, bool needs_password)
        : message_(std::move(message)), needs_password_(needs_password) {}

    const std::string& message() const noexcept { return message_; }
    bool needs_password() const noexcept { return needs_password_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string message_;
    bool needs_password_;
};

// The limits of the reader on what one call decodes.
struct PdfReaderLimits {
    // The decoded content streams of one page.
    std::uint64_t page_content_bytes = 64ull * 1024 * 1024;
    // One decoded ToUnicode stream.
    std::uint64_t to_unicode_bytes = 4ull * 1024 * 1024;
    // How deep the page tree is descended.
    std::size_t page_tree_depth = 16;
    // What the whole document may cost; passing it fails the document.
    DocumentLimits document{};
};

struct PdfForm;

// What the text extraction needs of one page that has contents, or of a form it draws.
struct PdfPageContent {
    // The fonts of its resources by resource name; a font object is read once per document.
    std::map<std::string, std::shared_ptr<const FontInfo>, std::less<>> fonts;
    // The decoded data of its content streams, one after the other, which
    // for_each_text_operation (pdf_text_operations.hpp) reads.
    std::string content;
    // The form XObject its resources give a name (with its slash, as `Do` names it), read when
    // first drawn; none for a name of no form. Fails when the form's content or fonts cannot be
    // read. Set by the reader, which must outlive this value.
    std::function<Result<std::shared_ptr<const PdfForm>>(std::string_view name)> form;
};

// A form XObject: content drawn by `Do` in the space its matrix maps into the drawer's.
struct PdfForm {
    // The form's stream object, which tells a form that draws itself.
    std::uint64_t id = 0;
    // a b c d e f: x' = a x + c y + e, y' = b x + d y + f.
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
    // With the form's resources, or the drawer's where it has none.
    PdfPageContent content;
};

// One opened PDF document (through qpdf, its object cache living as long as this value). Every
// exception of the library ends the operation as a PdfReaderError.
class PdfReader {
  public:
    // The document's limits are scaled to the file's size (DocumentLimits::scaled_to_file).
    static Result<PdfReader> open_file(const std::filesystem::path& path,
                                       PdfReaderLimits limits = {});
    // The file's bytes, which must outlive the reader.
    static Result<PdfReader> open_memory(std::string_view bytes, PdfReaderLimits limits = {});

    PdfReader(PdfReader&&) noexcept;
    PdfReader& operator=(PdfReader&&) noexcept;
    ~PdfReader();

    // How many pages the page tree holds, at most the count stored at its root; the tree is
    // walked once, and fails the document when it cannot be (no count, too deep, a loop).
    Result<std::size_t> page_count();
    // The 0-based page's fonts and text operations; none when it has no content stream or is a
    // page already met earlier in the tree, whose text would only be read again. Fails when the
    // page's content or fonts cannot be read, which the other pages do not share.
    Result<std::optional<PdfPageContent>> page(std::size_t index);

    // What the document has left to spend, shared with the text made from its pages.
    DocumentBudget& budget();

  private:
    struct State;
    explicit PdfReader(std::unique_ptr<State> state);
    // A new document read by `process` (one of qpdf's process functions).
    static Result<PdfReader> open_with(PdfReaderLimits limits,
                                       const std::function<void(QPDF&)>& process);

    std::unique_ptr<State> state_;
};

}  // namespace razuvod::rag
