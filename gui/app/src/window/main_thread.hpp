#pragma once

#include <source_location>

namespace razuvod::app::shell {

// WebKit, GTK and JavaScriptCore are called on the main thread only: the process's first
// thread, which initialises GTK and runs its main loop. Every place of ours that calls them
// checks it first.

// Whether the calls are checked: in every build but Release.
bool main_thread_checked();

// Ends the process as a panic at `where` when called off the main thread and the calls are
// checked.
void expect_main_thread(std::source_location where = std::source_location::current());

}  // namespace razuvod::app::shell
