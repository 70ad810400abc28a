#pragma once

#include <string>
#include <string_view>

namespace razuvod::app::transcript {

// `text` without the Unicode white space (White_Space property) at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// `text` with every character lower-cased by Unicode's full case mapping (language-neutral).
std::string to_lower_unicode(std::string_view text);
// The same into `lowered`, whose storage is reused across calls.
void to_lower_unicode(std::string_view text, std::string& lowered);

}  // namespace razuvod::app::transcript
