#pragma once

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
};

// One operation of a page's content that bears on its text: Tf, T*, and each string shown by
// Tj and TJ. The quote operators arrive as a next line followed by their string.
struct PdfTextOperation {
    enum class Kind { SelectFont, NextLine, ShowText };

    Kind kind;
    // The resource name of SelectFont, the string's bytes of ShowText.
    std::string operand;

    bool operator==(const PdfTextOperation&) const = default;
};

// What the text extraction needs of one page that has contents.
struct PdfPageContent {
    // The page's fonts by resource name.
    std::map<std::string, FontInfo> fonts;
    std::vector<PdfTextOperation> operations;
};

// One opened PDF document (through qpdf, its object cache living as long as this value). Every
// exception of the library ends the operation as a PdfReaderError.
class PdfReader {
  public:
    static Result<PdfReader> open_file(const std::filesystem::path& path,
                                       PdfReaderLimits limits = {});
    // The file's bytes, which must outlive the reader.
    static Result<PdfReader> open_memory(std::string_view bytes, PdfReaderLimits limits = {});

    PdfReader(PdfReader&&) noexcept;
    PdfReader& operator=(PdfReader&&) noexcept;
    ~PdfReader();

    // The page count stored at the root of the page tree.
    Result<std::size_t> page_count();
    // The 0-based page's fonts and text operations; none when it has no content stream.
    Result<std::optional<PdfPageContent>> page(std::size_t index);

  private:
    struct State;
    explicit PdfReader(std::unique_ptr<State> state);
    // A new document read by `process` (one of qpdf's process functions).
    static Result<PdfReader> open_with(PdfReaderLimits limits,
                                       const std::function<void(QPDF&)>& process);

    std::unique_ptr<State> state_;
};

}  // namespace razuvod::rag
