#pragma once

#include <string>

namespace razuvod::app {

// "razuvod 1.4.0 <branch>-<40 hex digits>": the version, and the branch and revision the
// program was built from ("unknown" and forty zeros outside a git checkout).
std::string build_line();

}  // namespace razuvod::app
