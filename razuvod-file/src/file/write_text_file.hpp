#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod {

// Whole-file text writers shared by the summary files and exports. The file is created, or
// truncated when it exists (a new file gets 0666 as reduced by the umask), and receives the
// bytes unchanged: no byte-order mark is added and line endings are not converted. Opening,
// writing and closing failures come back as the system error with the location of the step
// that failed; a file that was opened is closed in every case.

// Writes and closes the file before returning.
Result<void> write_all_utf8_bom_with_os_default_sync(
    const std::filesystem::path& path, std::string_view bytes,
    Location where = std::source_location::current());

// A write running on the runtime's blocking pool.
class PendingFileWrite {
  public:
    explicit PendingFileWrite(rt::JoinHandle<Result<void>> handle) : handle_(std::move(handle)) {}

    // Waits for the write to end and gives its outcome; "background task failed" when the
    // write could not run. Call once.
    Result<void> wait(Location where = std::source_location::current());

  private:
    rt::JoinHandle<Result<void>> handle_;
};

// Starts the same write on the blocking pool and returns at once, so several writes can run
// together; the caller waits for each.
PendingFileWrite write_all_utf8_bom_with_os_default(std::filesystem::path path, std::string text);

}  // namespace razuvod
