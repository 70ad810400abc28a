#pragma once

#include <functional>

namespace razuvod::app::shell {

class WindowShell;

// Builds and runs the desktop application until it exits; the process's exit status.
// `prepare` sees the shell before its window opens.
int run(const std::function<void(WindowShell&)>& prepare = {});

}  // namespace razuvod::app::shell
