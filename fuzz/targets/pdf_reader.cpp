// A PDF file read from memory by qpdf through the reader's adapter, its pages' text replayed.
// Every exception of qpdf ends as an error; returned pages are never blank.
#include "rag/ingest/pdf_reader.hpp"
#include "fuzz_support.hpp"
#include "rag/ingest/pdf_text_extraction.hpp"
#include "utf8/white_space.hpp"

// Inputs up to 64 KiB, and a finding when one holds more than 512 MiB of heap: a small file
// that makes the reader copy text or maps without end is a fault.
extern "C" const std::size_t razuvod_fuzz_max_input = 64 * 1024;
extern "C" const std::size_t razuvod_fuzz_heap_limit_mib = 512;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    razuvod::Result<razuvod::rag::PdfReader> reader =
        razuvod::rag::PdfReader::open_memory(razuvod::fuzz::as_text(data, size));
    if (!reader.has_value()) {
        return 0;
    }
    const razuvod::Result<razuvod::rag::PdfText> text =
        razuvod::rag::extract_pages(*reader, "fuzz input");
    if (text.has_value()) {
        for (const razuvod::rag::PdfPage& page : text->pages) {
            if (razuvod::utf8::trim_white_space(page.text).empty() || page.page_index == 0) {
                razuvod::fuzz::fail("blank page or page index 0 returned");
            }
        }
    }
    return 0;
}
