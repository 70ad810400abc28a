// A ToUnicode CMap program parsed into a code map, which then decodes the program's own bytes.
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "rag/ingest/pdf_string_decoding.hpp"
#include "rag/ingest/to_unicode_cmap.hpp"
#include "utf8/utf8.hpp"

// Inputs up to 64 KiB, and a finding when one holds more than 512 MiB of heap: a small file
// that makes the reader copy text or maps without end is a fault.
extern "C" const std::size_t razuvod_fuzz_max_input = 64 * 1024;
extern "C" const std::size_t razuvod_fuzz_heap_limit_mib = 512;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view program = razuvod::fuzz::as_text(data, size);
    razuvod::Result<razuvod::rag::CodeMap> map = razuvod::rag::parse_to_unicode_cmap(program);
    if (!map.has_value()) {
        return 0;
    }
    if (map->size() > razuvod::rag::TO_UNICODE_CODE_LIMIT) {
        razuvod::fuzz::fail("code map over its limit");
    }
    razuvod::rag::FontInfo font;
    font.to_unicode = std::make_shared<const razuvod::rag::CodeMap>(*std::move(map));
    if (!razuvod::utf8::is_valid(razuvod::rag::decode_text(program, &font))) {
        razuvod::fuzz::fail("mapped text is not UTF-8");
    }
    return 0;
}
