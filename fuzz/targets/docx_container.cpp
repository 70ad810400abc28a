// A DOCX archive read from memory by libzip: its main document part, inflated up to a limit
// that is checked as the entry is read, then scanned. Every failure is an error.
#include "rag/ingest/docx/docx_container.hpp"
#include "fuzz_support.hpp"
#include "rag/ingest/docx/docx_extraction.hpp"

namespace {

// Small enough that an entry inflating without bound stays a quick case.
constexpr std::uint64_t LIMIT_BYTES = 1024 * 1024;

}  // namespace

// Inputs up to 64 KiB, and a finding when one holds more than 512 MiB of heap: a small file
// that makes the reader copy text or maps without end is a fault.
extern "C" const std::size_t razuvod_fuzz_max_input = 64 * 1024;
extern "C" const std::size_t razuvod_fuzz_heap_limit_mib = 512;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const razuvod::Result<std::string> xml =
        razuvod::rag::ingest::read_docx_document_xml_from_memory(razuvod::fuzz::as_text(data, size),
                                                                 LIMIT_BYTES);
    if (xml.has_value()) {
        if (xml->size() > LIMIT_BYTES) {
            razuvod::fuzz::fail("the main document part passed the limit");
        }
        (void)razuvod::rag::ingest::extract_structured_content(*xml);
    }
    return 0;
}
