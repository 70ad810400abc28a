#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rag/ingest/pdf_font_info.hpp"
#include "rag/ingest/whatwg_encoding.hpp"

namespace razuvod::rag {

// The text of one PDF string: through the font's ToUnicode map when it has one, else through its
// registered collection's map, else through its glyph names, else under the legacy encoding its
// declared encoding names (Japanese CMap names first), else by decode_bytes_best_effort. Never
// fails; the result holds no control character but tab, line feed and carriage return: a code
// the font cannot map is left out, as U+0000 is.
std::string decode_text(std::string_view bytes, const FontInfo* font);
// As decode_text, stopping as soon as the text passes `max_bytes` (none then): one short code
// mapped to a long text must not make a short string cost without bound.
std::optional<std::string> decode_text_within(std::string_view bytes, const FontInfo* font,
                                              std::size_t max_bytes);

// UTF-16 with a mark, UTF-16 without one when at least a third of the bytes are zero, else UTF-8
// with ill-formed sequences replaced by U+FFFD; without U+0000.
std::string decode_bytes_best_effort(std::string_view bytes);

// UTF-16 code units from byte pairs in the given order, unpaired surrogates replaced by
// U+FFFD; none for fewer than two or an odd number of bytes.
std::optional<std::string> decode_utf16_lossy(std::string_view bytes, bool little_endian);

std::string strip_nul(std::string text);
// The text without C0 control characters other than tab, line feed and carriage return, DEL
// and C1 control characters.
std::string strip_controls(std::string text);

// The encoding a declared-encoding description names, tried as the file spells it, then in the
// spellings that lower-casing and separator changes give, and last as the table's label.
std::optional<WhatwgEncoding> encoding_of_description(const std::string& description);

// The encoding label a declared-encoding description stands for ("90ms-RKSJ-H" → "shift-jis",
// "WinAnsiEncoding" → "windows-1252"); none when no row of the table matches.
std::optional<std::string_view> mapped_encoding_label(std::string_view description);

}  // namespace razuvod::rag
