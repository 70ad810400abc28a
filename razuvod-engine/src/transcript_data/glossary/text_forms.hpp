#pragma once

// The Unicode text forms the glossary works with: the normalised surface of a term and the
// lower-case forms that mistake detection compares.

#include <string>
#include <string_view>

namespace razuvod::engine {

// NFKC, then every run of white space (the White_Space property) collapsed to one plain space
// and the ends trimmed. Nothing else changes: no case folding, no kana conversion.
// "単位ﾍﾞｸﾄﾙ" gives "単位ベクトル".
std::string generate_normalized(std::string_view surface);

// The whole text lower-cased with Unicode's full mapping, context included: a capital sigma
// that ends a word becomes the final sigma.
std::u32string to_lower_text(std::u32string_view text);

// One character lower-cased on its own with the full mapping; it may give several characters
// (U+0130 gives "i" and U+0307). No context applies, so a capital sigma gives σ.
std::u32string to_lower_char(char32_t c);

}  // namespace razuvod::engine
