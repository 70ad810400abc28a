#pragma once

// The marker a token's text starts with when the token starts a word.

#include <string>

namespace razuvod::engine {

inline const std::string WORD_MARKER = "\xE2\x96\x81";  // U+2581

}  // namespace razuvod::engine
