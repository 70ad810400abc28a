#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rag/ingest/whatwg_encoding.hpp"

namespace razuvod::rag {

// The encoding of bytes that are not UTF-8, guessed with a Japanese bias: ICU's detector ranks
// the encodings it knows (UTF-8, UTF-32, EBCDIC and ISO-2022-CN/KR are left out; UTF-16 without
// a mark stays, its two byte orders ranked by which keeps its text to the scripts it suggests).
// The best-ranked Japanese reading (Shift_JIS, EUC-JP, ISO-2022-JP, or UTF-16 whose text is
// Japanese) wins when its text holds kana and it scored close to the best candidate, or holds
// ideographs and scored as well; else the best-ranked candidate under which the bytes decode, a
// Japanese one only when its text reads as Japanese. When none decodes, the best-ranked one
// fails, or windows-1252, the standard's fallback for unlabelled legacy text, when the detector
// proposes nothing usable.
struct DetectedEncoding {
    WhatwgEncoding encoding;
    // The bytes decoded strictly under `encoding` after byte-order-mark sniffing
    // (decode_strict_with_bom); none when they do not decode.
    std::optional<std::string> text;
};

DetectedEncoding detect_legacy_encoding(std::string_view bytes);

}  // namespace razuvod::rag
