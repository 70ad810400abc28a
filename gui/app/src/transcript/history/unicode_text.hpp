#pragma once

#include <string>
#include <string_view>

namespace razuvod::app::transcript {

// `text` with every character lower-cased by Unicode's full case mapping (language-neutral).
std::string to_lower_unicode(std::string_view text);
// The same into `lowered`, whose storage is reused across calls.
void to_lower_unicode(std::string_view text, std::string& lowered);

}  // namespace razuvod::app::transcript
