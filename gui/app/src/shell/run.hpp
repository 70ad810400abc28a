#pragma once

namespace razuvod::app::shell {

// Builds and runs the desktop application until it exits; the process's exit status.
int run();

}  // namespace razuvod::app::shell
