#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rag/ingest/whatwg_encoding.hpp"

namespace razuvod::rag {

// The encoding of bytes that are not UTF-8, guessed with a Japanese bias: ICU's detector ranks
// the legacy encodings it knows (UTF-8, UTF-16, UTF-32, EBCDIC and ISO-2022-CN/KR are left out);
// the best-ranked Japanese candidate (Shift_JIS, EUC-JP, ISO-2022-JP) under which the bytes
// decode without error wins, unless a Chinese or Korean candidate is scored above it; else the
// best-ranked candidate wins; windows-1252, the standard's fallback for unlabelled legacy text,
// when the detector proposes nothing usable.
struct DetectedEncoding {
    WhatwgEncoding encoding;
    // The bytes decoded strictly under `encoding` after byte-order-mark sniffing
    // (decode_strict_with_bom); none when they do not decode.
    std::optional<std::string> text;
};

DetectedEncoding detect_legacy_encoding(std::string_view bytes);

}  // namespace razuvod::rag
