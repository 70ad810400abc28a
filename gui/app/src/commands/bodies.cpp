/*
 * Answers build and system questions from the engine and from macros, with fallbacks here that
 * keep the code compiling when the build sets none.
 */
#include "commands/bodies.hpp"

#include <fmt/format.h>

#include "engine/init.hpp"

// Fixed when the build is configured (gui/app/CMakeLists.txt).
#ifndef RAZUVOD_BUILD_ID
#define RAZUVOD_BUILD_ID ""
#endif
#ifndef RAZUVOD_GIT_BRANCH
#define RAZUVOD_GIT_BRANCH ""
#endif
#ifndef RAZUVOD_BUILD_TITLE
#define RAZUVOD_BUILD_TITLE ""
#endif

namespace razuvod::app::commands::bodies {

SysInfo get_sys_info() {
    return engine::get_sys_info();
}

// "main" must match whole while "release" is a prefix: "release/2" is hidden, but "maintenance" is
// shown.
Text get_show_git_branch_name() {
    const std::string_view branch = RAZUVOD_GIT_BRANCH;
    if (branch == "main" || branch.starts_with("release")) {
        return {};
    }
    return Text(branch);
}

bool is_debug_assertions() {
    return false;
}

Text get_version() {
    return fmt::format("{} ( {} )", engine::get_version(), RAZUVOD_BUILD_ID);
}

Text get_build_title() {
    return RAZUVOD_BUILD_TITLE;
}

}  // namespace razuvod::app::commands::bodies
