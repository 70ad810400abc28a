#pragma once

// Independent readers of the exported workbooks and documents: the package parts read with
// libzip and pugixml, and LibreOffice converting the files to CSV or text.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace razuvod::engine {

// One member of a ZIP archive; throws when the archive or the member cannot be read.
std::string zip_member(const std::filesystem::path& archive, const std::string& name);

struct ReadRun {
    std::string text{};
    bool bold = false;
    bool italic = false;
    std::optional<unsigned> size{};          // w:sz, half-points
    std::optional<unsigned> complex_size{};  // w:szCs

    bool operator==(const ReadRun&) const = default;
};

struct ReadParagraph {
    std::vector<ReadRun> runs{};

    // The texts of the runs joined.
    std::string text() const;
};

// The paragraphs of word/document.xml: w:t texts, w:br as "\n", w:tab as "\t".
std::vector<ReadParagraph> docx_paragraphs(const std::filesystem::path& document);

// The texts of the paragraphs, one per paragraph.
std::vector<std::string> docx_lines(const std::filesystem::path& document);

// Converts the file with LibreOffice (headless, a private profile below `work`) to "csv" (UTF-8,
// comma-separated, text quoted) or "txt" (UTF-8) and returns the converted text. Throws when the
// conversion fails.
std::string office_convert(const std::filesystem::path& input, const std::string& format,
                           const std::filesystem::path& work);

}  // namespace razuvod::engine
