#pragma once

#include <string>
#include <string_view>

namespace razuvod::json {

// The compact text the Writer wrote, laid out for people to read: each member of a non-empty
// object or array on its own line, indented by two spaces per level, the closing bracket on its
// own line at the enclosing indentation; "[]" and "{}" stay as they are; ": " after a key. No
// newline follows the last bracket. The text must hold no white space outside strings.
std::string pretty_text(std::string_view compact);

}  // namespace razuvod::json
