#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "rag/ingest/pdf_font_info.hpp"

namespace razuvod::rag {

// Where Debian's poppler-data keeps the published CID-to-Unicode tables of the registered
// character collections ("cidToUnicode/Adobe-Japan1") and their predefined CMaps
// ("cMap/Adobe-Japan1/90ms-RKSJ-H").
inline constexpr std::string_view CID_DATA_DIR = "/usr/share/poppler";

// The text of each character code of a CID font whose collection is Adobe's `ordering`
// ("Japan1", "GB1", "CNS1", "Korea1") and whose encoding is the predefined CMap `cmap_name`
// ("Identity-H", "90ms-RKSJ-H", "UniJIS-UCS2-H"). Codes of one or two bytes are kept. None for
// another collection, an unknown CMap or missing tables. Read once per process and shared.
std::shared_ptr<const CodeMap> registered_collection_text(
    std::string_view ordering, std::string_view cmap_name,
    const std::filesystem::path& data_dir = CID_DATA_DIR);

}  // namespace razuvod::rag
