#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rag/ingest/whatwg_encoding.hpp"

namespace razuvod::rag {

// The encoding of bytes that are not UTF-8, guessed with a Japanese bias: ICU's detector ranks
// the encodings it knows (UTF-8, UTF-32, EBCDIC and ISO-2022-CN/KR are left out; UTF-16 without
// a mark stays); the best-ranked Japanese candidate (Shift_JIS, EUC-JP, ISO-2022-JP) under which
// the bytes decode without error wins, unless a Chinese, Korean or UTF-16 candidate is scored
// above it; else the best-ranked candidate under which they decode wins; when none does, the
// best-ranked one fails, or windows-1252, the standard's fallback for unlabelled legacy text,
// when the detector proposes nothing usable.
struct DetectedEncoding {
    WhatwgEncoding encoding;
    // The bytes decoded strictly under `encoding` after byte-order-mark sniffing
    // (decode_strict_with_bom); none when they do not decode.
    std::optional<std::string> text;
};

DetectedEncoding detect_legacy_encoding(std::string_view bytes);

}  // namespace razuvod::rag
