#pragma once

namespace razuvod::engine {

// Loads the sqlite-vec extension library (kept loaded for the life of the process) and
// registers its entry point as an automatic extension, so every SQLite connection opened
// afterwards gets its vec0 tables and distance functions. A failure is logged as a warning:
// the stores that need vec0 then fail to open.
void register_sqlite_vec();

}  // namespace razuvod::engine
