// The fallback scan of a PDF file's raw bytes for parenthesised literals, in the whole input and
// in its content streams.
#include "fuzz_support.hpp"
#include "rag/ingest/pdf_text_extraction.hpp"
#include "utf8/white_space.hpp"

namespace {

void check(const std::vector<razuvod::rag::PdfPage>& pages) {
    if (pages.size() > 1 ||
        (pages.size() == 1 &&
         (razuvod::utf8::trim_white_space(pages[0].text).empty() || pages[0].page_index != 1))) {
        razuvod::fuzz::fail("the scan gives at most one non-blank page 1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = razuvod::fuzz::as_text(data, size);
    check(razuvod::rag::scan_paren_literals(bytes, "fuzz input"));
    check(razuvod::rag::scan_content_stream_literals(bytes, "fuzz input"));
    return 0;
}
