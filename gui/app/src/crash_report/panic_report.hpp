#pragma once

#include "runtime/panic.hpp"

namespace razuvod::app::crash_report {

// The client's panic handler: while a client is bound, reports the panic at fatal level (one
// exception "panic" with the panic's display form) and waits up to SHUTDOWN_TIMEOUT for the
// queued reports to be sent, as the process may end right after. Nothing otherwise.
void report_panic(const rt::PanicInfo& info);

}  // namespace razuvod::app::crash_report
