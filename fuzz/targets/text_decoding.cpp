// A text file's bytes through the strict decoding: UTF-8, the UTF-16 marks, ICU's detector with
// its Japanese bias and the legacy decoders. What it adopts is well-formed UTF-8.
#include "fuzz_support.hpp"
#include "rag/ingest/text_file_decoding.hpp"
#include "utf8/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const razuvod::Result<razuvod::rag::DecodedText> decoded =
        razuvod::rag::decode_text_bytes_with_encoding(razuvod::fuzz::as_text(data, size));
    if (decoded.has_value() &&
        (!razuvod::utf8::is_valid(decoded->text) || decoded->label.empty())) {
        razuvod::fuzz::fail("decoded text is not UTF-8 or has no label");
    }
    return 0;
}
