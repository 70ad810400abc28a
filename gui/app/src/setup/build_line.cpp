/*
 * Adjacent literals are joined at compile time, so each macro must expand to a quoted string.
 */
#include "setup/build_line.hpp"

namespace razuvod::app {

std::string build_line() {
    return std::string("razuvod " RAZUVOD_APP_VERSION " " RAZUVOD_SOURCE_BRANCH
                       "-" RAZUVOD_SOURCE_REVISION);
}

}  // namespace razuvod::app
