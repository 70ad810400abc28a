// The ONNX recognisers' token-table reader on a tokens file's text, in both blank-line modes.
#include "services/ort/common/token_table.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace razuvod::engine;
    const std::string_view text = razuvod::fuzz::as_text(data, size);
    const TokenTable skipping = parse_token_table(text, BlankTokenLine::Skip);
    const TokenTable keeping = parse_token_table(text, BlankTokenLine::EmptyToken);
    if (skipping.size() > keeping.size()) {
        razuvod::fuzz::fail("skipping blank lines gave more tokens than keeping them");
    }
    std::string joined;
    for (const std::string& token : keeping) append_token_text(joined, token);
    return 0;
}
