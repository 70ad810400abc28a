// The SentencePiece model reader on a model file's bytes; a model it accepts then encodes a
// few texts and the input itself read as text.
#include "fuzz_support.hpp"
#include "rag/tokenizer/sentencepiece_tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace razuvod::rag;
    const auto bytes = std::as_bytes(std::span(data, size));
    const auto tokenizer = SentencePieceTokenizer::from_bytes(bytes);
    if (!tokenizer) {
        return 0;
    }
    for (const std::string_view text :
         {std::string_view("会議の録音 recording"), std::string_view("  a\u3000b\u200B "),
          razuvod::fuzz::as_text(data, size)}) {
        const auto ids = tokenizer->encode_ids(text, 64);
        if (!ids) {
            razuvod::fuzz::fail("an accepted model failed to encode a text");
        }
        if (ids->size() > 64) {
            razuvod::fuzz::fail("more ids than max_len");
        }
    }
    return 0;
}
