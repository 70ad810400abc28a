// Markdown (a summary, an LLM's answer) to plain text and to DOCX paragraphs.
#include "fuzz_support.hpp"
#include "util/markdown/docx_paragraphs.hpp"
#include "util/markdown/plain_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view markdown = razuvod::fuzz::as_text(data, size);
    (void)razuvod::engine::markdown_to_plain_text(markdown);
    (void)razuvod::engine::markdown_to_docx_paragraphs(markdown);
    return 0;
}
