#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace razuvod::rag {

// One encoding of the WHATWG Encoding Standard: its name as the standard spells it ("Shift_JIS",
// "windows-1252") and the ICU converter that decodes it as the standard's index does. An empty
// converter name stands for the standard's "replacement" encoding, which decodes any non-empty
// input to one error; "x-user-defined" is decoded by our own code.
struct WhatwgEncoding {
    std::string_view name;
    std::string_view icu_converter;
};

// The standard's label lookup: ASCII case-insensitive, surrounding ASCII white space ignored.
// None when the text is not one of the standard's labels.
std::optional<WhatwgEncoding> encoding_for_label(std::string_view label);

// Decodes the whole input under the encoding and fails (none) at the first malformed sequence
// or unmapped byte. The output is UTF-8.
std::optional<std::string> decode_strict(std::string_view bytes, const WhatwgEncoding& encoding);

// As decode_strict, after the standard's byte-order-mark sniffing: a leading EF BB BF selects
// UTF-8, FF FE UTF-16LE and FE FF UTF-16BE, and the mark is skipped.
std::optional<std::string> decode_strict_with_bom(std::string_view bytes,
                                                  const WhatwgEncoding& encoding);

}  // namespace razuvod::rag
