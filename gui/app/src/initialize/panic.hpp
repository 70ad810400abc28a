#pragma once

namespace razuvod::app {

// Installs the process-wide panic hook, before any other thread starts. A panic (fatal(), an
// exception escaping a runtime task, std::terminate) is logged at error level, the running
// "log.log" is copied to "crash.log" beside it (once logging is set up), the panic is reported
// while crash reporting runs (crash_report::report_panic), and the hook that was installed
// before runs (it prints the panic on standard error). std::terminate then ends the process
// with status 101.
//
// The fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT do the same with what a signal
// handler may do: the line is appended to "log.log" directly, the copy is made with plain
// reads and writes, and the process then dies of the signal by its default action; no crash
// report is sent.
void setup_panic();

}  // namespace razuvod::app
