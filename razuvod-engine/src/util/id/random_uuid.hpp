#pragma once

#include <string>

namespace razuvod::engine {

// A random version-4 UUID in lower-case hyphenated form.
std::string random_uuid_text();

}  // namespace razuvod::engine
